#!/usr/bin/env python3
"""The whole wizard, end to end: the real program in a real X session against
the stand-in service, driven from outside with the mouse and the keyboard.

    e2e_wizard.py --bin build/bin --shots build/e2e-shots [--run upload|faults]

A screenshot of every step goes into the shots folder. Exits non-zero on the
first step that does not do what a user would see it do.
"""

import argparse
import os
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Program, Sandbox, Session, StepFailed, wait_for  # noqa: E402

MAIN = r"^Lumafinch for Facebook"
LOGIN = r"^Facebook Login$"

# Points in the main window's client area (it keeps its size: 522 x 506).
NEXT = (460, 479)
CHOICE_VIDEOS = (365, 250)
ADD_FILES = (64, 99)
# The create-album dialog's fields (its client area).
ALBUM_LOCATION = (244, 55)
ALBUM_DESCRIPTION = (244, 103)
ALBUM_SHARE = (244, 156)
CAPTIONS = {"sunset.jpg": "Sunset over the bay", "meadow.png": "Meadow, 100% green & yellow"}
VIDEO_DESCRIPTION = "Boats coming home"
NOISE_CAPTION = "Static, stopped half way"
ALBUM = {"name": "Harbour walk", "location": "Kiel", "description": "Evening light"}
# The album page's "Just on wall." row.
WALL_ROW = (200, 225)
# The failure details' text and the progress page's log.
DETAIL_TEXT = (150, 100)
PROGRESS_LOG = (260, 330)
VIEW_FAILED = (425, 149)
# White in the upload log, pale blue in the results page's banner.
RESULTS_PROBE = (300, 300)
# The e-mail field of the stand-in's sign-in page.
SANDBOX_EMAIL = (203, 313)
# The first account offered on the stand-in's sign-in page (login window's client area).
SANDBOX_ALICE = (218, 201)
# The caption line of the n-th listed file (0 based) on a media page.
def caption_of(n):
    return (221, 190 + 110 * n)


THUMB_X = 78


# What the test pictures look like in their thumbnails.
def green_yellow(c):
    return c[1] > 100 and c[2] < 80


def video_tile(c):
    # The red film picture of a video without a thumbnail.
    return c[0] > 150 and c[1] < 100 and c[2] < 120


def red_blue(c):
    return c[1] < 90 and (c[0] > 100 or c[2] > 100)


class Wizard:
    def __init__(self, session, program, sandbox, media):
        self.s = session
        self.p = program
        self.sb = sandbox
        self.media = media
        self.main = None

    def step(self, name):
        print("step:", name, flush=True)
        return self.s.shot(name)

    def check(self, what, condition):
        if not condition:
            raise StepFailed(what)

    def start(self):
        self.p.start()
        self.main = self.s.window(MAIN, 60)
        self.s.activate(self.main)
        time.sleep(1.5)  # the banner's browser comes after the first paint

    def click(self, point, settle=0.6):
        self.s.click(self.main, *point, settle=settle)

    def choose_in_dialog(self, folder, names):
        dlg = self.s.window(r"^Open$")
        self.s.activate(dlg)
        self.s.type(folder.rstrip("/") + "/")
        self.s.key("Return")
        self.s.type(" ".join('"%s"' % n for n in names))
        self.step("file-dialog")
        self.s.key("Return")
        self.s.window_gone(r"^Open$")
        self.s.activate(self.main)

    def message_box(self):
        """A message box of the main window (it carries the program's name)."""
        def other():
            found = [x for x in self.s.windows(MAIN) if x != self.main]
            return found[-1] if found else None
        box = wait_for("a message box", other, 15)
        time.sleep(0.5)
        self.s.activate(box)
        return box

    def screen_point(self, point):
        x, y, _w, _h = self.s.geometry(self.main)
        return x + point[0], y + point[1]

    def thumb_colour(self, n):
        x, y, _w, _h = self.s.geometry(self.main)
        return self.s.pixel(x + THUMB_X, y + caption_of(n)[1] + 6)

    def edit_caption(self, looks_like, text):
        """Types the caption of the listed file whose picture looks_like (the
        list keeps its own order), among the first rows shown."""
        colours = [self.thumb_colour(n) for n in range(3)]
        rows = [n for n, c in enumerate(colours) if looks_like(c)]
        self.check("a row shows %s: %s" % (looks_like.__name__, colours), len(rows) == 1)
        self.edit_row(rows[0], text)

    def edit_row(self, n, text):
        self.click(caption_of(n))
        self.s.type(text)
        self.s.key("Return")
        time.sleep(0.3)


def make_media(folder):
    os.makedirs(folder, exist_ok=True)
    pictures = {
        "sunset.jpg": ["-size", "640x480", "plasma:red-blue"],
        "meadow.png": ["-size", "800x600", "gradient:green-yellow"],
        "orange.jpg": ["-size", "300x300", "xc:orange"],
        "sky.bmp": ["-size", "64x48", "gradient:skyblue-white"],
        # Noise does not compress: a file much bigger than the socket buffers,
        # so a stopped upload has most of it still to send.
        "noise.png": ["-size", "2600x2000", "xc:", "+noise", "Random"],
    }
    for name, recipe in pictures.items():
        subprocess.run(["convert"] + recipe + [os.path.join(folder, name)], check=True)
    # The program sends a video as it is; the bytes only need to survive the trip.
    with open(os.path.join(folder, "harbour.avi"), "wb") as f:
        f.write(b"RIFF" + os.urandom(400 * 1024))
    return folder


def file_bytes(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def photos_in(state, aid):
    return [p for p in state.get("photos", []) if p["aid"] == aid]


def check_received(w, expected, photos):
    """Every expected file arrived whole with its caption (name -> caption)."""
    by_name = {p["original_name"]: p for p in photos}
    w.check("the service holds %s, expected %s" % (sorted(by_name), sorted(expected)),
            sorted(by_name) == sorted(expected))
    for name, caption in expected.items():
        got = by_name[name]
        w.check("%s arrived whole" % name,
                w.sb.stored(got["file"]) == file_bytes(w.media, name))
        w.check("%s has caption %r, got %r" % (name, caption, got["caption"]),
                got["caption"] == caption)


def sign_in_first_account(w):
    """Accounts step with no saved account: sign in as Alice on the sign-in page."""
    w.step("accounts-page")
    w.click(ADD_FILES)
    login = w.s.window(LOGIN, 30)
    # The page loads after the window's first tick.
    time.sleep(3)
    w.step("login-window")
    w.s.click(login, *SANDBOX_ALICE)
    w.s.window_gone(LOGIN, 20)
    time.sleep(2)
    w.step("account-added")
    w.check("the account is saved", "Alice Finch" in open(w.p.settings, encoding="utf-8",
                                                          errors="replace").read())


def create_album(w):
    w.click(ADD_FILES)
    dlg = w.s.window(r"^Create an Album$")
    w.s.activate(dlg)
    w.s.key("ctrl+a")
    w.s.type(ALBUM["name"])
    w.s.click(dlg, *ALBUM_LOCATION)
    w.s.type(ALBUM["location"])
    w.s.click(dlg, *ALBUM_DESCRIPTION)
    w.s.type(ALBUM["description"])
    w.s.click(dlg, *ALBUM_SHARE)
    w.s.key("Down", "Down", "Return")
    w.step("create-album")
    w.s.key("alt+t")
    w.s.window_gone(r"^Create an Album$")
    albums = wait_for("the new album at the service", lambda: [
        a for a in w.sb.state().get("albums", []) if a.get("name") == ALBUM["name"]])
    album = albums[0]
    w.check("album location %r" % album.get("location"), album.get("location") == ALBUM["location"])
    w.check("album description %r" % album.get("description"),
            album.get("description") == ALBUM["description"])
    w.check("'Friends Only' sends friends, got %r" % album.get("visible"),
            album.get("visible") == "friends")
    return album["aid"]


def results_shown(w):
    c = w.s.pixel(*w.screen_point(RESULTS_PROBE))
    return sum(c) > 600 and c != (255, 255, 255)


def wait_results(w, count_of_received, expected, what="results", timeout=60):
    wait_for("%d files at the service" % expected, lambda: count_of_received() >= expected, timeout)
    wait_for("the results page", lambda: results_shown(w), timeout)
    time.sleep(1)
    w.check("the program is still running", w.p.alive())
    w.step(what)


def copy_text(w, wid, point):
    """Clicks a text box, selects all of it and copies it, as a user would."""
    w.s.click(wid, *point)
    w.s.key("ctrl+a", "ctrl+c")
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=w.s.x_env(),
                       capture_output=True, timeout=10)
    return r.stdout.decode("utf-8", "replace")


def run_photos(w):
    w.step("choice")
    w.click(NEXT)
    w.step("photo-page")
    w.click(ADD_FILES)
    w.choose_in_dialog(w.media, ["sunset.jpg", "meadow.png"])
    w.step("photos-from-dialog")
    w.edit_caption(red_blue, CAPTIONS["sunset.jpg"])
    w.edit_caption(green_yellow, CAPTIONS["meadow.png"])
    w.step("captions-typed")
    rc = w.p.run_second("pic", os.path.join(w.media, "orange.jpg"))
    w.check("the second start with pic ends with 0, got %d" % rc, rc == 0)
    time.sleep(1)
    w.step("photo-from-pic")
    w.click(NEXT, 1.5)
    sign_in_first_account(w)
    w.click(NEXT, 2)
    w.step("album-page")
    # Slow enough to see the bars move.
    w.sb.throttle(120 * 1024)
    aid = create_album(w)
    time.sleep(1)
    w.step("uploading")
    wait_results(w, lambda: len(photos_in(w.sb.state(), aid)), 3)
    w.sb.reset()
    # A typed caption keeps the line break its editor ends every line with; a
    # file nobody captioned goes up with its name.
    check_received(w, {"sunset.jpg": CAPTIONS["sunset.jpg"] + "\r\n",
                       "meadow.png": CAPTIONS["meadow.png"] + "\r\n",
                       "orange.jpg": "orange.jpg"}, photos_in(w.sb.state(), aid))
    return aid


def run_video(w):
    w.click(NEXT)  # Finished shares the spot with Next
    ask = w.message_box()
    w.step("upload-more")
    w.s.key("alt+y")
    w.s.window_gone_id(ask)
    w.s.activate(w.main)
    w.step("back-to-choice")
    w.click(CHOICE_VIDEOS, 1)
    w.step("video-page")
    w.click(ADD_FILES)
    w.choose_in_dialog(w.media, ["harbour.avi"])
    w.edit_caption(video_tile, VIDEO_DESCRIPTION)
    w.step("video-description-typed")
    w.click(NEXT, 1.5)
    w.step("accounts-page-video")
    w.click(NEXT, 1)
    wait_results(w, lambda: len(w.sb.state().get("videos", [])), 1, "video-results")
    videos = w.sb.state()["videos"]
    got = videos[0]
    w.check("the video arrived whole",
            w.sb.stored(got["file"]) == file_bytes(w.media, "harbour.avi"))
    w.check("video description %r" % got["description"], got["description"] == VIDEO_DESCRIPTION + "\r\n")


def sign_in_by_email(w, email):
    """Accounts step: sign in by typing the e-mail on the sign-in page."""
    w.click(ADD_FILES)
    login = w.s.window(LOGIN, 30)
    time.sleep(3)
    w.s.click(login, *SANDBOX_EMAIL)
    w.s.type(email)
    w.step("login-by-email")
    w.s.key("Return")
    w.s.window_gone(LOGIN, 20)
    time.sleep(2)
    w.step("account-added")


def choose_photos(w, names):
    w.click(ADD_FILES)
    w.choose_in_dialog(w.media, names)


def run_faults(w):
    names = ["sunset.jpg", "meadow.png", "orange.jpg", "sky.bmp"]
    w.click(NEXT)
    choose_photos(w, names)
    w.step("photos-chosen")
    w.click(NEXT, 1.5)
    sign_in_by_email(w, "alice@example.com")
    w.click(NEXT, 2)
    w.click(WALL_ROW)
    w.step("wall-chosen")
    # Three of the four files meet a failure each, in the order they go up,
    # on every try (the first and its three tries again).
    for mode in ("unavailable", "html", "drop"):
        w.sb.fail("photos.upload", mode, 4)
    w.click(NEXT, 1)
    w.step("uploading-with-faults")
    wait_results(w, lambda: len([p for p in w.sb.state().get("photos", [])
                                 if p["original_name"] in names]), 1, "results-with-failures")
    sent = [p for p in w.sb.state()["photos"] if p["original_name"] in names]
    w.check("exactly one file went up, got %s" % [p["original_name"] for p in sent],
            len(sent) == 1)
    ok_name = sent[0]["original_name"]
    w.check("%s arrived whole" % ok_name,
            w.sb.stored(sent[0]["file"]) == file_bytes(w.media, ok_name))
    # The failure details name each failed file and say why.
    w.click(VIEW_FAILED)
    detail = w.s.window(r"^View failed info$")
    w.s.activate(detail)
    w.step("failure-details")
    text = copy_text(w, detail, DETAIL_TEXT)
    print("failure details:\n" + text)
    failed = [n for n in names if n != ok_name]
    for n in failed:
        w.check("the details name %s: %r" % (n, text), ("[%s] upload failed" % n) in text)
    for reason in ("An unknown error occurred", "HTTP 500", "closed"):
        w.check("the details say %r: %r" % (reason, text), reason in text)
    w.check("no wrong 'Service temporarily unavailable'",
            "Service temporarily unavailable" not in text)
    w.s.key("Escape")
    w.s.window_gone_id(detail)

    # A slow upload stopped half way with Cancel.
    w.s.activate(w.main)
    w.click(NEXT)
    ask = w.message_box()
    w.s.key("alt+y")
    w.s.window_gone_id(ask)
    w.s.activate(w.main)
    w.click(NEXT)
    choose_photos(w, ["noise.png"])
    w.edit_row(0, NOISE_CAPTION)
    w.click(NEXT, 1.5)
    w.click(NEXT, 2)
    w.click(WALL_ROW)
    before = len(w.sb.state()["photos"])
    w.sb.throttle(64 * 1024)
    w.click(NEXT, 4)
    w.step("slow-upload")
    log = copy_text(w, w.main, PROGRESS_LOG)
    print("log:\n" + log)
    # The caption's line break stays out of the log line.
    w.check("the log tells the upload began: %r" % log,
            ("Uploading #1 [%s]\n" % NOISE_CAPTION) in log + "\n")
    w.s.activate(w.main)
    started = time.monotonic()
    w.click(NEXT)  # Cancel shares the spot with Next
    ask = w.message_box()
    w.step("cancel-asked")
    w.s.key("alt+y")
    w.s.window_gone_id(ask)
    time.sleep(1.5)
    w.step("cancelled")
    w.check("the program is still running", w.p.alive())
    w.check("Cancel stops within moments", time.monotonic() - started < 15)
    w.sb.reset()
    time.sleep(2)
    after = w.sb.state()["photos"][before:]
    w.check("the stopped file is not stored, got %s (%d bytes sent of %d)" % (
        [(p["original_name"], p["bytes"]) for p in after],
        after[0]["bytes"] if after else 0, len(file_bytes(w.media, "noise.png"))), not after)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--run", default="upload", choices=["upload", "faults"])
    ap.add_argument("--limit", type=int, default=270, help="seconds the run may take")
    args = ap.parse_args()

    session = Session(args.bin, os.path.join(args.shots, args.run))
    # Ends on its own, screens saved and processes gone, before CI's limit.
    signal.alarm(args.limit)
    try:
        session.start_desktop()
        program = Program(session)
        sandbox = Sandbox(session, program.settings)
        # Tries again after failures come at once here.
        with open(program.settings, "a") as f:
            f.write("Upload.RetryWaits=0.1,0.1,0.1\n")
        media = make_media(os.path.join(session.root, "media"))
        wizard = Wizard(session, program, sandbox, media)
        wizard.start()
        if args.run == "upload":
            run_photos(wizard)
            run_video(wizard)
        else:
            run_faults(wizard)
        print("PASS")
        return 0
    except Exception as e:  # noqa: BLE001 - any failure ends the run with its screen
        traceback.print_exc()
        try:
            session.shot("FAILED")
        except Exception:  # noqa: BLE001
            pass
        print("FAIL:", e)
        print("--- program log ---\n" + session.log_text("lumafinch")[-4000:])
        return 1
    finally:
        signal.alarm(0)
        session.close()


if __name__ == "__main__":
    sys.exit(main())
