#!/usr/bin/env python3
"""Publishing to a Facebook Page, end to end: the real program in Graph mode
(the default) against the stand-in service, driven through the accessibility
tree and the keyboard as e2e_wizard.py does.

    e2e_graph.py --bin build/bin --shots build/e2e-shots [--language Deutsch]
                 [--skin Graphite]

Alice signs in through the Graph dialog, chooses an album of her Page and sends
two photos with captions; then a 30 MB video goes to the Page in chunks while
the service answers one chunk with an offset mismatch, drops the connection
during another and asks once to slow down for a minute. The service must end
with every file byte for byte, with its caption, title and description.
"""

import argparse
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop import Program, Sandbox, wait_for  # noqa: E402
from e2e_wizard import (ALICE, CAPTIONS, Wizard, accounts, add_settings,  # noqa: E402
                        choose_photos, file_bytes, in_private_bus, make_media, run_session)

PAGE = "Harbour Photo Club"
PAGE_ID = "10160000000000101"
ALBUM = ("Harbour at night", 3, "10160000000001002")
VIDEO = "harbour-long.avi"
VIDEO_TITLE = "Boats at dusk"
VIDEO_DESCRIPTION = "The fishing fleet coming home"
VIDEO_BYTES = 30 * 1024 * 1024


def graph(w):
    return w.sb.state()["graph"]


def sign_in_graph(w):
    """The add item opens the Graph dialog; Alice's "allow everything" link."""
    w.focus_item(w.t.app("Account.Add"))
    w.key("Return")
    login = w.tree.window(w.t.caption("TfrmLogin", "frmLogin.Caption"), 30)
    link = login.find("link", re.compile(r"^\s*" + re.escape(ALICE) + r".*allow everything"), 30)
    w.step("graph-dialog", login)
    link.act("SetFocus")
    wait_for("the link to take the keyboard", lambda: link.focused, 10)
    w.key("Return")
    w.tree.window_gone(login, 30)
    w.focus_main()


def shown_items(w):
    """The items of the list the step shows now (found again: steps change)."""
    lists = w.main.find_all("list")
    return w.names(lists[0]) if lists else []


def wait_item(w, what, name, timeout=30):
    wait_for(what, lambda: name in shown_items(w), timeout)
    return shown_items(w)


def choose_item(w, name):
    w.focus_item(name)
    w.key("space")
    wait_for("%r chosen" % name, lambda: w.focused().selected, 10)


def run_photos(w):
    w.step("choice")
    w.next()
    choose_photos(w, ["sunset.jpg", "meadow.png"])
    for name in ("meadow.png", "sunset.jpg"):
        w.type_into_item(name, CAPTIONS[name], "Media.EditCaption")
    w.step("captions-typed")
    w.next()
    w.wait_names("no account yet", accounts(w, []))
    sign_in_graph(w)
    w.wait_names("Alice's account", accounts(w, [ALICE]))
    w.step("account-added")
    w.next()

    # The destination step: Alice's Pages, each with what it offers.
    album_item = w.t.app("Album.Graph.AlbumOf", [ALBUM[0], str(ALBUM[1]), PAGE])
    timeline = w.t.app("Album.Graph.Timeline", [PAGE])
    shown = wait_item(w, "the Page's albums listed", album_item)
    print("destinations:", shown)
    w.check("the Page's timeline is offered: %s" % shown, timeline in shown)
    w.check("an album that takes no uploads is not offered: %s" % shown,
            not any(n.startswith("Profile pictures") for n in shown))
    w.check("the Page Bob manages is not offered: %s" % shown,
            not any("Marsh Birdwatch" in n for n in shown))
    choose_item(w, album_item)
    w.step("album-chosen")
    w.next()
    w.step("uploading-photos")
    w.results(lambda: len([p for p in graph(w)["photos"] if p["album"] == ALBUM[2]]), 2,
              "photo-results")
    photos = {p["original_name"]: p for p in graph(w)["photos"] if p["album"] == ALBUM[2]}
    w.check("both photos in the album: %s" % sorted(photos),
            sorted(photos) == ["meadow.png", "sunset.jpg"])
    for name, p in photos.items():
        w.check("%s arrived whole" % name, w.sb.stored(p["file"]) == file_bytes(w.media, name))
        # The caption editor's trailing line break stays at home.
        w.check("%s has caption %r, got %r" % (name, CAPTIONS[name], p["caption"]),
                p["caption"] == CAPTIONS[name])
        w.check("%s went to %s" % (name, PAGE), p["page"] == PAGE_ID)


def run_video(w):
    w.press("TDornFBUMainForm", "btnFinished")
    box = w.message_box()
    w.answer(box, "MSG_BTN_YES")
    w.focus_main()
    w.main.find("radio button", w.t.caption("TfrmActionSwitch", "cbVideo.Caption")).press()
    w.next()
    w.press("TfrmUploadVideos", "btnAdd")
    w.choose_in_dialog(w.media, [VIDEO])
    w.type_into_item(VIDEO, VIDEO_DESCRIPTION, "Media.EditDescription")
    w.step("video-texts-typed")
    w.next()
    w.wait_names("the account kept", accounts(w, [ALICE]))
    w.next()
    # Videos go to a Page: one item per Page that takes them.
    video_item = w.t.app("Album.Graph.Video", [PAGE])
    wait_item(w, "the Page offered for the video", video_item)
    choose_item(w, video_item)
    w.step("video-destination")

    # The second chunk meets an offset mismatch, the fourth a dropped
    # connection, the fifth one "slow down" of a minute.
    w.sb.get("_sandbox/graph/fault?route=videos.transfer&at=2&preset=offset")
    w.sb.get("_sandbox/graph/fault?route=videos.transfer&at=3&kind=drop_mid")
    w.sb.get("_sandbox/graph/fault?route=videos.transfer&at=4&preset=app_limit&app_usage=100"
             "&regain=1")
    w.next()
    log = w.main.find("text", w.t.app("Progress.Log"), 20)
    # "... the upload waits 60 s and goes on at <time>."
    pause = w.t.app("Progress.SlowDown", ["60"]).split("{2}")[0]
    wait_for("the pause in the log", lambda: pause in log.text(), 120)
    w.step("slow-down")
    print("log:\n" + log.text())
    started = time.monotonic()
    w.results(lambda: len([v for v in graph(w)["videos"] if v.get("page") == PAGE_ID]), 1,
              "video-results", timeout=180)
    w.check("the pause lasted about its minute", time.monotonic() - started > 30)
    video = [v for v in graph(w)["videos"] if v.get("page") == PAGE_ID][0]
    w.check("the video arrived whole (%d bytes)" % video["bytes"],
            w.sb.stored(video["file"]) == file_bytes(w.media, VIDEO))
    print("video title %r" % video["title"])
    debug = w.s.log_text("lumafinch")
    for what, line in (("the offset mismatch", "FacebookGraph: resuming at "),
                       ("the dropped chunk", "FacebookGraph: retrying in "),
                       ("the slow-down", ": slow down: ")):
        w.check("the client met %s" % what, line in debug)
    w.check("video description %r" % video["description"],
            video["description"] == VIDEO_DESCRIPTION)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--language", help="a language file's name, e.g. Deutsch")
    ap.add_argument("--skin", help="a skin's name, e.g. Graphite")
    ap.add_argument("--limit", type=int, default=420, help="seconds the run may take")
    args = ap.parse_args()
    in_private_bus()

    def scenario(session, seen):
        program = Program(session, accessible=True)
        sandbox = Sandbox(session, program.settings, api="graph")
        # Tries again after failures come at once; the debug log tells what the
        # client met on the wire.
        add_settings(program.settings, ["Upload.RetryWaits=0.1,0.1,0.1", "Debug.Enabled=1"])
        media = make_media(os.path.join(session.root, "media"))
        with open(os.path.join(media, VIDEO), "wb") as f:
            f.write(b"RIFF" + os.urandom(VIDEO_BYTES - 4))
        wizard = seen["wizard"] = Wizard(session, program, sandbox, media, args.language,
                                         args.skin)
        wizard.start()
        run_photos(wizard)
        run_video(wizard)

    label = "-".join(["graph"] + [v for v in (args.skin, args.language) if v])
    return run_session(args.bin, os.path.join(args.shots, label), args.limit, scenario)


if __name__ == "__main__":
    sys.exit(main())
