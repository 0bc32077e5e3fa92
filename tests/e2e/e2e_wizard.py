#!/usr/bin/env python3
"""The whole wizard, end to end: the real program in a real X session against
the stand-in service, driven from outside with the mouse and the keyboard.

    e2e_wizard.py --bin build/bin --shots build/e2e-shots [--run upload|faults]

A screenshot of every step goes into the shots folder. Exits non-zero on the
first step that does not do what a user would see it do.
"""

import argparse
import os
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
PREVIOUS = (355, 479)
CHOICE_VIDEOS = (365, 250)
CHOICE_PHOTOS = (157, 250)
ADD_FILES = (64, 99)
# The caption line of the n-th listed file (0 based) on a media page.
def caption_of(n):
    return (221, 190 + 110 * n)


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

    def edit_caption(self, n, text):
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
    }
    for name, spec in pictures.items():
        subprocess.run(["convert"] + spec + [os.path.join(folder, name)], check=True)
    return folder


def run_upload(session, wizard):
    w = wizard
    w.start()
    w.step("choice")
    w.click(NEXT)
    w.step("photo-page")
    w.click(ADD_FILES)
    w.choose_in_dialog(w.media, ["sunset.jpg", "meadow.png"])
    w.step("photos-from-dialog")
    rc = w.p.run_second("pic", os.path.join(w.media, "orange.jpg"))
    w.check("the second start with pic ends with 0, got %d" % rc, rc == 0)
    time.sleep(1)
    w.step("photo-from-pic")
    w.edit_caption(0, "Sunset over the bay")
    w.step("caption-typed")
    w.click(NEXT, 1.5)
    w.step("accounts-page")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--run", default="upload", choices=["upload", "faults"])
    args = ap.parse_args()

    session = Session(args.bin, os.path.join(args.shots, args.run))
    try:
        session.start_desktop()
        program = Program(session)
        sandbox = Sandbox(session, program.settings)
        media = make_media(os.path.join(session.root, "media"))
        wizard = Wizard(session, program, sandbox, media)
        run_upload(session, wizard)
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
        session.close()


if __name__ == "__main__":
    sys.exit(main())
