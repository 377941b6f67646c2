#!/usr/bin/env python3
"""Writes a fleet of machine log folders for the qorexkit logs benchmark.

    logs_fleet.py TEMPLATES OUT MACHINES [SEED]

TEMPLATES holds one folder per kind of run, each the c:\\QorexLog of one real
launcher run (its lines all of one second and one thread). Every machine gets a
week of logs (Monday 2026-12-07 to Sunday 2026-12-13): on each day none to
three runs, each a copy of a template run at its own time of day and with its
own thread number, its steps spread over seconds to minutes as real runs take
them. Prints the number of runs written by outcome.
"""
import os
import random
import re
import sys

STREAMS = ["setup", "stp_setup", "stp_UtlFile", "stp_waitSetup", "stp_waitCpd", "stp_UtlPack"]
# kind of run: (weight, outcome); the unfinished one is an installed run cut short
KINDS = {"installed-upgrade": (30, "installed"), "installed": (45, "installed"), "failed-355": (8, "failed"),
         "failed-351": (2, "failed"), "no-password": (7, "no-password"), "no-space": (4, "no-space"),
         "unfinished": (4, "unfinished")}
PREFIX = re.compile(rb"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (\[DTL\] )?\[(0x)?[0-9a-f]+\] ")


def load(folder):
    """The run's lines as (stream, text) in the order the launcher wrote them."""
    lines = {}
    for name in os.listdir(folder):
        for s in STREAMS:
            if re.fullmatch(re.escape(s) + r"\d{10}\.log", name):
                with open(os.path.join(folder, name), "rb") as f:
                    lines[s] = [PREFIX.sub(b"", l) for l in f.read().split(b"\r\n") if l]
    order = []
    setup = lines.get("setup", [])
    # The launcher's order: the free space line, the upgrade check, the
    # password's lines, the unpacking, then the rest of the setup log.
    order += [("setup", setup[0])] if setup else []
    order += [("stp_setup", t) for t in lines.get("stp_setup", [])]
    rest = setup[1:]
    while rest and rest[0] in (b"g_bExit = TRUE;", b"Begin UnpackAndSetup"):
        order.append(("setup", rest.pop(0)))
    order += [("stp_UtlFile", t) for t in lines.get("stp_UtlFile", [])]
    order += [("setup", t) for t in rest]
    return order


def offsets(order, rnd):
    """Seconds after the run's start for each line."""
    t, out = 0, []
    for stream, text in order:
        if text == b"g_bExit = TRUE;":
            t += rnd.randint(3, 40)        # the password typed
        elif stream == "stp_UtlFile" and (not out or out[-1][0] != "stp_UtlFile"):
            t += 1
        elif text.startswith(b"is-stp started"):
            t += rnd.randint(2, 30)        # the helper program
        elif text.startswith(b"is-stp ended"):
            t += rnd.randint(20, 900)      # the inner setup
        elif text == b"Exit main" and not out[-1][1].startswith(b"is-stp"):
            t += rnd.randint(0, 60)
        out.append((stream, text, t))
    return out


def main():
    templates, out, machines = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    runs = {k: load(os.path.join(templates, k.replace("unfinished", "installed"))) for k in KINDS}
    runs["unfinished"] = runs["unfinished"][:len(runs["unfinished"]) // 2]
    kinds = list(KINDS)
    weights = [KINDS[k][0] for k in kinds]
    counts = {}
    os.makedirs(out, exist_ok=True)
    for m in range(machines):
        folder = os.path.join(out, "pc-%05d" % m)
        os.mkdir(folder)
        for day in range(7):                      # 2026-12-07 (Monday, 01) .. 13 (Sunday, 00)
            n = rnd.choices([0, 1, 2, 3], [40, 45, 12, 3])[0]
            if not n:
                continue
            files = {}
            # one launcher at a time: the runs of a day do not overlap
            starts = sorted(rnd.sample(range(6 * 3600, 22 * 3600, 2400), n))
            for start in starts:
                kind = rnd.choices(kinds, weights)[0]
                counts[KINDS[kind][1]] = counts.get(KINDS[kind][1], 0) + 1
                thread = rnd.randint(0x100, 0x7fff)
                for stream, text, dt in offsets(runs[kind], rnd):
                    s = start + dt
                    stamp = b"[2026-12-%02d %02d:%02d:%02d] " % (7 + day, s // 3600 % 24, s // 60 % 60, s % 60)
                    tid = b"[%x] " % thread if stream == "setup" else b"[0x%x] " % thread
                    files.setdefault(stream, []).append(stamp + tid + text + b"\r\n")
            for stream, lines in files.items():
                name = "%s202612%02d%02d.log" % (stream, 7 + day, (1 + day) % 7)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"".join(lines))
    total = sum(counts.values())
    print("runs %d %s" % (total, " ".join("%s=%d" % kv for kv in sorted(counts.items()))))


main()
