#!/usr/bin/env python3
"""The whole wizard, end to end: the real program in a real X session against
the stand-in service, driven from outside as a person who uses the keyboard and
a screen reader would: controls are found by role and name in the accessibility
tree (AT-SPI), texts are typed and lists worked with the keyboard.

    e2e_wizard.py --bin build/bin --shots build/e2e-shots [--run upload|faults]
                  [--language Deutsch] [--skin Graphite]

The names come from the language table of the chosen language, so the same
scenario runs in every language and skin. A screenshot of every step goes into
the shots folder. Exits non-zero on the first step that does not do what a user
would see it do, and when a control the user can reach tells no name.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Program, Sandbox, Session, StepFailed, wait_for  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILTIN_TABLE = os.path.join(SOURCE, "src", "framework", "lang", "builtin_current.lan")

CAPTIONS = {"sunset.jpg": "Sunset over the bay", "meadow.png": "Meadow, 100% green & yellow"}
VIDEO_DESCRIPTION = "Boats coming home"
NOISE_CAPTION = "Static, stopped half way"
ALBUM = {"name": "Harbour walk", "location": "Kiel", "description": "Evening light"}
ALICE = "Alice Finch"
BOB = "Bob Marsh"


class Wizard:
    """The program and the ways a user reaches its controls."""

    def __init__(self, session, program, sandbox, media, language=None, skin=None):
        import a11y  # after the bus is known: the library connects on import
        self.a = a11y
        self.s = session
        self.p = program
        self.sb = sandbox
        self.media = media
        lan = os.path.join(session.bin_dir, "lang", language + ".lan") if language else None
        self.t = a11y.Texts(BUILTIN_TABLE, lan)
        self.language = language
        self.skin = skin
        self.tree = None
        self.main = None      # the main window's node
        self.main_x = None    # its X window, for giving it the keyboard

    # ------------------------------------------------------------ basics

    def step(self, name, window=None):
        """A screenshot, and every reachable control of the window has a name."""
        print("step:", name, flush=True)
        path = self.s.shot(name)
        self.check_names(window or self.main)
        return path

    def check(self, what, condition):
        if not condition:
            raise StepFailed(what)

    def check_names(self, window):
        bad = self.a.unnamed_controls(window)
        self.check("controls without an accessible name: %s" % bad, not bad)

    def start(self):
        extra = []
        if self.language:
            extra.append("Language=" + self.language)
        if self.skin:
            extra.append("Skin=" + self.skin)
        if extra:
            add_settings(self.p.settings, extra)
        self.p.start()
        self.tree = self.a.Tree(self.p.proc.pid)
        title = re.compile("^" + re.escape(self.t.app_name))
        self.main = self.tree.window(title, 60, role="frame")
        self.main_x = self.s.window("^" + self.t.app_name, 60)
        self.focus_main()

    def focus_main(self):
        self.s.activate(self.main_x)

    def button(self, section, key, window=None, timeout=20):
        """The button of the window section's control `key` (its caption)."""
        key = key if "." in key else key + ".Caption"
        return (window or self.main).find("push button", self.t.caption(section, key),
                                          timeout)

    def press(self, section, key, window=None):
        self.button(section, key, window).press()

    def next(self):
        self.press("TDornFBUMainForm", "btnNext")

    def the_list(self, timeout=20):
        return self.main.find("list", timeout=timeout)

    def names(self, lst):
        return [c.name for c in lst.children()]

    def wait_names(self, what, expected, timeout=20, any_order=False):
        """The list shows exactly these items (in this order, unless any_order),
        named as shown. Returns the list and the names in the order shown."""
        seen = {}

        def same():
            # Found again each time: the step (and its list) may still change.
            lists = self.main.find_all("list")
            if not lists:
                return False
            seen["list"] = lists[0]
            seen["names"] = self.names(lists[0])
            if any_order:
                return sorted(seen["names"]) == sorted(expected)
            return seen["names"] == expected
        try:
            wait_for(what, same, timeout)
        except StepFailed:
            raise StepFailed("%s: the list names %s, expected %s"
                             % (what, seen.get("names"), expected))
        return seen["list"], seen["names"]

    def key(self, *keys):
        self.s.key(*keys, settle=0)

    def focused(self):
        return self.tree.focused()

    def tab_to(self, roles, what, limit=12):
        """Tab until the keyboard is on a control of one of the roles."""
        for _ in range(limit):
            f = self.focused()
            if f is not None and f.role in roles:
                return f
            self.key("Tab")
            try:
                wait_for("the focus to move", lambda: self.focused() != f, 5)
            except StepFailed:
                # A key sent while the window manager was still handing the
                # window the keyboard can be lost: give it again, then Tab on.
                self.focus_main()
        raise StepFailed("Tab never reached " + what)

    def focus_item(self, name):
        """Moves the list's keyboard focus to the item named so, with keys only."""
        self.focus_main()
        self.tab_to(("list item", "list"), "the list")
        self.key("Home")
        for _ in range(40):
            f = wait_for("a focused item", lambda: self.focused(), 5)
            if f.role == "list item" and f.name == name:
                return f
            self.key("Down")
            wait_for("the focus to move down", lambda: self.focused() != f, 5)
        raise StepFailed("no item named %r reached with the arrow keys" % name)

    def type_into_item(self, name, text, editor_key):
        """F2 on the item opens its editor (named by editor_key's text); the text
        is typed and Enter gives the list the keyboard back."""
        self.focus_item(name)
        self.key("F2")
        editor = self.main.find("text", self.t.app(editor_key), 10)
        self.s.type(text, settle=0)
        self.key("Return")
        wait_for("the editor to close", lambda: not editor.showing, 10)
        wait_for("the list to take the keyboard back",
                 lambda: (self.focused() or editor).role == "list item", 10)

    def message_box(self):
        """The message box now open (it carries the program's name)."""
        def box():
            for w in self.tree.windows():
                if w != self.main and w.role in ("dialog", "alert", "frame") and \
                        w.name.startswith(self.t.app_name):
                    return w
            return None
        return wait_for("a message box", box, 20)

    def answer(self, box, button):
        """Answers a message box with its button's Alt key."""
        self.check_names(box)
        self.key("alt+" + self.t.accelerator("SkinRes", button))
        self.tree.window_gone(box)

    def choose_in_dialog(self, folder, names, shot=None):
        dlg = wait_for("the file dialog", lambda: next(
            (w for w in self.tree.windows() if w.role in ("dialog", "file chooser")), None), 30)
        wait_for("the file name field to take the keyboard",
                 lambda: (self.focused() or dlg).role in ("text", "combo box", "entry"), 20)
        self.s.type(folder.rstrip("/") + "/", settle=0)
        self.key("Return")
        self.s.type(" ".join('"%s"' % n for n in names), settle=0)
        if shot:
            print("step:", shot, flush=True)
            self.s.shot(shot)
        self.key("Return")
        self.tree.window_gone(dlg)
        self.focus_main()

    def results(self, count_of_received, expected, what="results", timeout=90):
        wait_for("%d files at the service" % expected, lambda: count_of_received() >= expected,
                 timeout)
        self.button("TfrmFinished", "btnViewLast", timeout=timeout)
        self.check("the program is still running", self.p.alive())
        self.step(what)


def labelled(caption):
    """A control named by its label: the label's text, with or without its colon."""
    return re.compile("^" + re.escape(caption.rstrip(":").strip()) + ":?$")


def add_settings(path, lines):
    """Adds lines to the [setting] section of a settings file."""
    with open(path, encoding="iso-8859-1") as f:
        text = f.read()
    m = re.search(r"(?im)^\[setting\]\s*$", text)
    if m:
        text = text[:m.end()] + "\n" + "\n".join(lines) + text[m.end():]
    else:
        text += "\n[setting]\n" + "\n".join(lines) + "\n"
    with open(path, "w", encoding="iso-8859-1") as f:
        f.write(text)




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

def owner_albums(w, owner_id):
    return [a for a in w.sb.state().get("albums", []) if a.get("owner") == owner_id]


def check_album_names(w, owner_id, extra=()):
    """The album list: the two tiles, then the owner's albums as "name(size)"."""
    tiles = [w.t.app("Album.Create"), w.t.app("Album.Wall")]
    wanted = sorted([a["name"] for a in owner_albums(w, owner_id)] + list(extra))
    seen = {}

    def right():
        names = w.names(w.the_list())
        seen["names"] = names
        albums = [re.match(r"^(.*)\((\d+)\)$", n) for n in names[2:]]
        return names[:2] == tiles and all(albums) and \
            sorted(m.group(1) for m in albums) == wanted
    try:
        wait_for("the albums listed", right, 30)
    except StepFailed:
        raise StepFailed("the album list names %s; expected the tiles %s and the albums %s"
                         % (seen.get("names"), tiles, wanted))


def sign_in(w, account=None, email=None):
    """Accounts step: the add item (by keyboard) opens the sign-in window; there
    the account's link is followed, or its e-mail typed into the page's field."""
    w.focus_item(w.t.app("Account.Add"))
    w.key("Return")
    login = w.tree.window(w.t.caption("TfrmLogin", "frmLogin.Caption"), 30)
    if account:
        link = login.find("link", re.compile(r"^\s*" + re.escape(account)), 30)
        w.step("login-window", login)
        # The page's objects take the focus through the tree; keys do the rest.
        link.act("SetFocus")
        wait_for("the link to take the keyboard", lambda: link.focused, 10)
        w.key("Return")
    else:
        field = login.find("entry", timeout=30)
        w.step("login-window", login)
        field.act("SetFocus")
        wait_for("the e-mail field to take the keyboard", lambda: field.focused, 10)
        w.s.type(email, settle=0)
        w.key("Return")
    w.tree.window_gone(login, 30)
    w.focus_main()


def accounts(w, names):
    return [*names, w.t.app("Account.Add")]


def run_photos(w):
    w.step("choice")
    w.next()
    w.press("TfrmUploadPhotos", "btnAdd")
    w.choose_in_dialog(w.media, ["sunset.jpg", "meadow.png"], "file-dialog")
    add_tile = w.t.app("Photos.AddPhotos.Caption")
    # The dialog gives the files in an order of its own; the list keeps it.
    _lst, shown = w.wait_names("the chosen photos", ["sunset.jpg", "meadow.png", add_tile],
                               any_order=True)
    w.check("the add tile is last: %s" % shown, shown[-1] == add_tile)
    w.step("photos-from-dialog")
    for name in ("meadow.png", "sunset.jpg"):
        w.type_into_item(name, CAPTIONS[name], "Media.EditCaption")
    captions = [CAPTIONS[n] for n in shown[:-1]]
    w.wait_names("the typed captions", captions + [add_tile])
    w.step("captions-typed")
    rc = w.p.run_second("pic", os.path.join(w.media, "orange.jpg"))
    w.check("the second start with pic ends with 0, got %d" % rc, rc == 0)
    w.wait_names("the photo handed over", captions + ["orange.jpg", add_tile])
    w.step("photo-from-pic")
    w.next()

    # Two accounts signed in, the first deleted with the keyboard alone.
    w.wait_names("the empty account list", accounts(w, []))
    w.step("accounts-page")
    sign_in(w, account=ALICE)
    w.wait_names("the first account", accounts(w, [ALICE]))
    sign_in(w, account=BOB)
    w.wait_names("both accounts", accounts(w, [ALICE, BOB]))
    w.step("two-accounts")
    w.focus_item(ALICE)
    w.key("Delete")
    box = w.message_box()
    w.step("delete-account-asked", box)
    w.answer(box, "MSG_BTN_YES")
    lst, _names = w.wait_names("the account left", accounts(w, [BOB]))
    w.check("the account left is chosen", lst.children()[0].selected)
    w.step("account-deleted")
    settings = open(w.p.settings, encoding="utf-8", errors="replace").read()
    w.check("only Bob is saved", BOB in settings and ALICE not in settings)
    w.next()

    check_album_names(w, "100002")
    w.step("album-page")
    # Slow enough to see the bars move.
    w.sb.throttle(120 * 1024)
    aid = create_album(w)
    w.step("uploading")
    w.results(lambda: len(photos_in(w.sb.state(), aid)), 3)
    w.sb.reset()
    # A typed caption keeps the line break its editor ends every line with; a
    # file nobody captioned goes up with its name.
    check_received(w, {"sunset.jpg": CAPTIONS["sunset.jpg"] + "\r\n",
                       "meadow.png": CAPTIONS["meadow.png"] + "\r\n",
                       "orange.jpg": "orange.jpg"}, photos_in(w.sb.state(), aid))
    return aid


def create_album(w):
    """The create tile, by keyboard; the dialog's fields reached by Tab."""
    w.focus_item(w.t.app("Album.Create"))
    w.key("space")
    dlg = w.tree.window(w.t.caption("TfrmCreateAlbum", "frmCreateAlbum.Caption"), 30)
    name = dlg.find("text", labelled(w.t.caption("TfrmCreateAlbum", "lblName.Caption")))
    wait_for("the album name to take the keyboard", lambda: name.focused, 10)
    w.key("ctrl+a")
    w.s.type(ALBUM["name"], settle=0)
    w.key("Tab")
    w.s.type(ALBUM["location"], settle=0)
    w.key("Tab")
    w.s.type(ALBUM["description"], settle=0)
    w.key("Tab")
    share = wait_for("the sharing list to take the keyboard",
                     lambda: (lambda f: f if f and f.role == "combo box" else None)(
                         w.focused()), 10)
    # "Friends Only", the third row, in every language.
    w.key("Home", "Down", "Down")
    w.check("the third row chosen: %r" % share.name,
            share.name == w.t.raw("TfrmCreateAlbum", "cbbShareAlbum.Items").split("\r\n")[2])
    w.step("create-album", dlg)
    w.key("alt+" + w.t.accelerator("TfrmCreateAlbum", "btnCreate.Caption"))
    w.tree.window_gone(dlg, 30)
    albums = wait_for("the new album at the service", lambda: [
        a for a in w.sb.state().get("albums", []) if a.get("name") == ALBUM["name"]])
    album = albums[0]
    w.check("album location %r" % album.get("location"), album.get("location") == ALBUM["location"])
    w.check("album description %r" % album.get("description"),
            album.get("description") == ALBUM["description"])
    w.check("'Friends Only' sends friends, got %r" % album.get("visible"),
            album.get("visible") == "friends")
    return album["aid"]


def run_video(w):
    w.press("TDornFBUMainForm", "btnFinished")
    box = w.message_box()
    w.step("upload-more", box)
    w.answer(box, "MSG_BTN_YES")
    w.focus_main()
    w.step("back-to-choice")
    w.main.find("radio button", w.t.caption("TfrmActionSwitch", "cbVideo.Caption")).press()
    w.next()
    w.press("TfrmUploadVideos", "btnAdd")
    w.choose_in_dialog(w.media, ["harbour.avi"])
    add_tile = w.t.app("Video.AddVideos.Caption")
    w.wait_names("the chosen video", ["harbour.avi", add_tile])
    w.type_into_item("harbour.avi", VIDEO_DESCRIPTION, "Media.EditDescription")
    lst = w.the_list()
    wait_for("the description in the video's text",
             lambda: VIDEO_DESCRIPTION in lst.children()[0].description, 10)
    w.step("video-description-typed")
    w.next()
    w.wait_names("the account kept", accounts(w, [BOB]))
    w.step("accounts-page-video")
    w.next()
    w.results(lambda: len(w.sb.state().get("videos", [])), 1, "video-results")
    videos = w.sb.state()["videos"]
    got = videos[0]
    w.check("the video arrived whole",
            w.sb.stored(got["file"]) == file_bytes(w.media, "harbour.avi"))
    w.check("video description %r" % got["description"],
            got["description"] == VIDEO_DESCRIPTION + "\r\n")


def choose_photos(w, names):
    w.press("TfrmUploadPhotos", "btnAdd")
    w.choose_in_dialog(w.media, names)


def choose_wall(w):
    w.focus_item(w.t.app("Album.Wall"))
    w.key("space")
    wait_for("the wall chosen", lambda: w.focused().selected, 10)


def run_faults(w):
    names = ["sunset.jpg", "meadow.png", "orange.jpg", "sky.bmp"]
    w.next()
    choose_photos(w, names)
    w.wait_names("the chosen photos", names + [w.t.app("Photos.AddPhotos.Caption")],
                 any_order=True)
    w.step("photos-chosen")
    w.next()
    sign_in(w, email="alice@example.com")
    w.wait_names("the account", accounts(w, [ALICE]))
    w.step("account-added")
    w.next()
    check_album_names(w, "100001")
    choose_wall(w)
    w.step("wall-chosen")
    # Three of the four files meet a failure each, in the order they go up,
    # on every try (the first and its three tries again).
    for mode in ("unavailable", "html", "drop"):
        w.sb.fail("photos.upload", mode, 4)
    w.next()
    w.step("uploading-with-faults")
    # A photo in a format Facebook does not take (the bitmap) goes up as a JPEG
    # of the same name, so the service's names are matched without extension.
    stems = {os.path.splitext(n)[0]: n for n in names}

    def chosen(p):
        return stems.get(os.path.splitext(p["original_name"])[0])

    w.results(lambda: len([p for p in w.sb.state().get("photos", []) if chosen(p)]), 1,
              "results-with-failures")
    sent = [p for p in w.sb.state()["photos"] if chosen(p)]
    w.check("exactly one file went up, got %s" % [p["original_name"] for p in sent],
            len(sent) == 1)
    ok_name = chosen(sent[0])
    stored = w.sb.stored(sent[0]["file"])
    if ok_name.endswith(".bmp"):
        w.check("%s went up as a JPEG" % ok_name,
                stored[:3] == b"\xff\xd8\xff" and sent[0]["content_type"] == "image/jpeg")
    else:
        w.check("%s arrived whole" % ok_name, stored == file_bytes(w.media, ok_name))
    # The failure details name each failed file and say why.
    w.press("TfrmFinished", "btnViewFailed")
    detail = w.tree.window(w.t.caption("TfrmViewDetail", "frmViewDetail.Caption"), 20)
    w.step("failure-details", detail)
    text = detail.find("text").text()
    print("failure details:\n" + text)
    failed = [n for n in names if n != ok_name]
    for n in failed:
        w.check("the details name %s: %r" % (n, text), ("[%s] upload failed" % n) in text)
    for reason in ("An unknown error occurred", "HTTP 500", "closed"):
        w.check("the details say %r: %r" % (reason, text), reason in text)
    w.check("no wrong 'Service temporarily unavailable'",
            "Service temporarily unavailable" not in text)
    w.key("Escape")
    w.tree.window_gone(detail)

    # A slow upload stopped half way with Cancel.
    w.focus_main()
    w.press("TDornFBUMainForm", "btnFinished")
    box = w.message_box()
    w.answer(box, "MSG_BTN_YES")
    w.focus_main()
    w.next()
    choose_photos(w, ["noise.png"])
    w.type_into_item("noise.png", NOISE_CAPTION, "Media.EditCaption")
    # Sent as it is: fitted, it would be small enough to sit whole in the
    # socket buffers before Cancel, and the point is a request cut off.
    original = w.main.find("radio button", w.t.caption("TfrmUploadPhotos", "rbOriginal.Caption"),
                           10)
    original.press()
    wait_for("Original chosen", lambda: original.has(w.a.Atspi.StateType.CHECKED), 10)
    w.next()
    w.wait_names("the account kept", accounts(w, [ALICE]))
    w.next()
    check_album_names(w, "100001")
    choose_wall(w)
    before = len(w.sb.state()["photos"])
    w.sb.throttle(64 * 1024)
    w.next()
    log = w.main.find("text", w.t.app("Progress.Log"), 20)
    # The caption's line break stays out of the log line.
    started_line = "Uploading #1 [%s]" % NOISE_CAPTION
    wait_for("the log to tell the upload began", lambda: started_line in log.text(), 20)
    w.step("slow-upload")
    print("log:\n" + log.text())
    w.focus_main()
    started = time.monotonic()
    w.press("TDornFBUMainForm", "btnCancel")
    box = w.message_box()
    w.step("cancel-asked", box)
    w.answer(box, "MSG_BTN_YES")
    w.button("TfrmFinished", "btnViewFailed", timeout=15)
    w.step("cancelled")
    w.check("the program is still running", w.p.alive())
    w.check("Cancel stops within moments", time.monotonic() - started < 15)
    w.sb.reset()
    # The stopped request must leave nothing behind, also once the service has
    # read what was on its way.
    time.sleep(2)
    after = w.sb.state()["photos"][before:]
    w.check("the stopped file is not stored, got %s (%d bytes sent of %d)" % (
        [(p["original_name"], p["bytes"]) for p in after],
        after[0]["bytes"] if after else 0, len(file_bytes(w.media, "noise.png"))), not after)


def in_private_bus():
    """Runs this script again on a bus of its own, unless it already has one."""
    if os.environ.get("LUMAFINCH_E2E_BUS") == "1":
        return
    os.environ["LUMAFINCH_E2E_BUS"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)


def run_session(bin_dir, shots_dir, limit, scenario):
    """A fresh desktop, then scenario(session, seen) within `limit` seconds; the
    scenario puts its Wizard into seen["wizard"] so that a failure report shows
    the accessibility tree. Returns the exit code."""
    session = Session(bin_dir, shots_dir)
    # Ends on its own, screens saved and processes gone, before CI's limit.
    signal.alarm(limit)
    seen = {}
    try:
        session.start_desktop()
        scenario(session, seen)
        print("PASS")
        return 0
    except Exception as e:  # noqa: BLE001 - any failure ends the run with its screen
        traceback.print_exc()
        try:
            session.shot("FAILED")
        except Exception:  # noqa: BLE001
            pass
        print("FAIL:", e)
        wizard = seen.get("wizard")
        if wizard is not None and wizard.tree is not None:
            print("--- accessibility tree ---\n" + wizard.a.dump(wizard.tree))
        print("--- program log ---\n" + session.log_text("lumafinch")[-6000:])
        return 1
    finally:
        signal.alarm(0)
        session.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--run", default="upload", choices=["upload", "faults"])
    ap.add_argument("--language", help="a language file's name, e.g. Deutsch")
    ap.add_argument("--skin", help="a skin's name, e.g. Graphite")
    ap.add_argument("--limit", type=int, default=270, help="seconds the run may take")
    args = ap.parse_args()
    in_private_bus()

    def scenario(session, seen):
        program = Program(session, accessible=True)
        sandbox = Sandbox(session, program.settings)
        # Tries again after failures come at once here.
        add_settings(program.settings, ["Upload.RetryWaits=0.1,0.1,0.1"])
        media = make_media(os.path.join(session.root, "media"))
        wizard = seen["wizard"] = Wizard(session, program, sandbox, media, args.language,
                                         args.skin)
        wizard.start()
        if args.run == "upload":
            run_photos(wizard)
            run_video(wizard)
        else:
            run_faults(wizard)

    label = "-".join([args.run] + [v for v in (args.skin, args.language) if v])
    return run_session(args.bin, os.path.join(args.shots, label), args.limit, scenario)


if __name__ == "__main__":
    sys.exit(main())
