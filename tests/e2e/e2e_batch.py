#!/usr/bin/env python3
"""A run cut off and finished, end to end: the real program sends 100 photos
to the stand-in service, is killed with SIGKILL while the 57th is on the wire
(the service holds its answer back), and is started again.

    e2e_batch.py --bin build/bin --shots build/e2e-shots --answer yes|no

yes: the offer to finish the run is accepted; the service ends with every
photo, each exactly once except at most the one that was on the wire, and the
log says that one may appear twice. no: the run is forgotten, the ledger of
files sent holds the photos that went up.
"""

import argparse
import os
import re
import signal
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Program, Sandbox, wait_for  # noqa: E402
from e2e_wizard import (ALICE, Wizard, accounts, add_settings, choose_wall,  # noqa: E402
                        in_private_bus, run_session, sign_in)

COUNT = 100
CUT_AT = 57  # 1-based: the photo on the wire when the program is killed


def png(path, rgb):
    """A 16 x 16 picture of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(rgb) * 16 for _ in range(16))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_photos(folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(COUNT):
        path = os.path.join(folder, "photo%03d.png" % (i + 1))
        png(path, (i * 2 % 256, i * 37 % 256, i * 91 % 256))  # every file differs
        paths.append(path)
    return paths


def stored(sb, names):
    """How often each of the photos is in the service's record."""
    counts = {n: 0 for n in names}
    for p in sb.state().get("photos", []):
        if p["original_name"] in counts:
            counts[p["original_name"]] += 1
    return counts


def ledger_lines(program):
    path = os.path.join(program.data, "sent.ledger")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().splitlines() if line]


def start(w, *args):
    """The program with these arguments, its window found through the tree."""
    w.p.start(*args)
    w.tree = w.a.Tree(w.p.proc.pid)
    title = re.compile("^" + re.escape(w.t.app_name))
    w.main = w.tree.window(title, 60, role="frame")
    w.main_x = w.s.window("^" + w.t.app_name, 60)
    w.focus_main()


def run(session, answer, seen):
    program = Program(session, accessible=True)
    sb = Sandbox(session, program.settings)
    # The run's log goes to standard error, where this test reads it.
    add_settings(program.settings, ["Debug.Enabled=1"])
    paths = make_photos(os.path.join(session.root, "media"))
    names = [os.path.basename(p) for p in paths]
    w = seen["wizard"] = Wizard(session, program, sb, os.path.dirname(paths[0]))

    # 1. The photos on the command line, Alice signed in, the wall, go.
    start(w, "pic", *paths)
    w.step("photos-listed")
    w.next()
    sign_in(w, email="alice@example.com")
    w.wait_names("the account", accounts(w, [ALICE]))
    w.next()
    choose_wall(w)
    w.step("wall-chosen")
    w.next()

    # 2. Photo 57's answer is held back, and the program killed meanwhile.
    wait_for("%d photos sent" % (CUT_AT - 1),
             lambda: sum(stored(sb, names).values()) >= CUT_AT - 1, 240, 0.05)
    sb.get("_sandbox/delay?method=photos.upload&count=1&ms=120000")
    wait_for("photo %d on the wire" % CUT_AT,
             lambda: ("Uploading #%d " % CUT_AT) in session.log_text("lumafinch"), 30, 0.05)
    time.sleep(1.5)  # its body goes out; the answer waits
    session.shot("killed-here")
    os.kill(program.proc.pid, signal.SIGKILL)
    program.proc.wait(10)
    first = stored(sb, names)
    w.check("%d photos went up before the kill, got %d" % (CUT_AT - 1, sum(first.values())),
            sum(first.values()) == CUT_AT - 1)
    w.check("the run is written down", os.path.exists(os.path.join(program.data, "run.json")))
    sb.reset()  # the held answer goes to nobody; the service keeps the photo
    wait_for("the held photo stored", lambda: sum(stored(sb, names).values()) == CUT_AT, 20)
    time.sleep(1)
    sent_before = len(ledger_lines(program))
    w.check("the ledger holds the photos sent, got %d" % sent_before, sent_before == CUT_AT - 1)

    # 3. Started again: the offer names the run; the answer decides.
    log_before = len(session.log_text("lumafinch"))
    start(w)
    box = w.message_box()
    session.shot("resume-question")
    bx, by, bw, bh = box.extents()
    mx, my, mw, mh = w.main.extents()
    w.check("the question opens over the window, not in a corner: %s over %s"
            % ((bx, by, bw, bh), (mx, my, mw, mh)),
            mx <= bx + bw // 2 <= mx + mw and my <= by + bh // 2 <= my + mh)
    if answer == "no":
        w.answer(box, "MSG_BTN_NO")
        time.sleep(2)
        session.shot("run-forgotten")
        w.check("the run is forgotten",
                not os.path.exists(os.path.join(program.data, "run.json")))
        after = stored(sb, names)
        w.check("nothing more was sent", sum(after.values()) == CUT_AT)
        w.check("the ledger is unchanged", len(ledger_lines(program)) == sent_before)
        return
    w.answer(box, "MSG_BTN_YES")
    wait_for("every photo sent", lambda: all(stored(sb, names).values()), 300, 0.5)
    w.button("TfrmFinished", "btnViewLast", timeout=120)
    time.sleep(2)
    session.shot("finished-run")
    final = stored(sb, names)
    twice = [n for n, c in final.items() if c != 1]
    w.check("every photo once but the one on the wire, got %s" % {n: final[n] for n in twice},
            all(final[n] == 2 and n == names[CUT_AT - 1] for n in twice))
    log = session.log_text("lumafinch")[log_before:]
    w.check("the log says photo %d may appear twice" % CUT_AT,
            ("#%d was being sent when the last run stopped: it may appear twice." % CUT_AT) in log)
    w.check("only the photos not sent went again",
            log.count("Uploading #") == COUNT - CUT_AT + 1)
    lines = ledger_lines(program)
    w.check("the ledger holds each photo once, got %d lines" % len(lines), len(lines) == COUNT)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--answer", default="yes", choices=["yes", "no"])
    ap.add_argument("--limit", type=int, default=560, help="seconds the run may take")
    args = ap.parse_args()
    in_private_bus()
    return run_session(args.bin, os.path.join(args.shots, "batch-" + args.answer), args.limit,
                       lambda session, seen: run(session, args.answer, seen))


if __name__ == "__main__":
    sys.exit(main())
