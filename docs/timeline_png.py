#!/usr/bin/env python3
"""Draws the tracks of a --timeline file the way the trace viewers do, into
a PNG: a row per track (platform first, then the tasks), waits as bars with
their names, running slices, calls and callbacks as marks, instants as
triangles, and the counters below.  Made for the README's picture
(docs/timeline.png, from a run of the README's example).

Usage: timeline_png.py RUN.json OUT.png   (needs python3-matplotlib)
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

WAIT_COLOURS = {"sleeps": "#9ecae1", "ready": "#d9d9d9", "suspended": "#fdae6b"}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        events = json.load(f)["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
    process = next(e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "process_name")
    tids = sorted(names)
    row = {tid: len(tids) - 1 - i for i, tid in enumerate(tids)}
    counters = {}
    for e in events:
        if e["ph"] == "C":
            for key, value in e["args"].items():
                counters.setdefault("%s (%s)" % (e["name"], key), []).append((e["ts"] / 1e6, value))

    span = max((e["ts"] + e.get("dur", 0)) / 1e6 for e in events if "ts" in e) / 12.0
    fig, (ax, cax) = plt.subplots(2, 1, figsize=(11, 4.6), sharex=True,
                                  gridspec_kw={"height_ratios": [len(tids), 1.2]})
    for e in events:
        if e["ph"] == "X":
            y = row[e["tid"]]
            start, width = e["ts"] / 1e6, e["dur"] / 1e6
            if e["cat"] == "wait":
                colour = WAIT_COLOURS.get(e["name"], "#fcbba1")
                ax.barh(y, width, left=start, height=0.5, color=colour, edgecolor="#636363", linewidth=0.5)
                # The name where it fits, else without "waits for ".
                per_char = 0.06 * span
                for label in (e["name"], e["name"].replace("waits for ", "")):
                    if len(label) * per_char < width:
                        ax.text(start + width / 2, y, label, ha="center", va="center", fontsize=7)
                        break
            elif e["cat"] == "task":
                ax.plot([start, start + width], [y + 0.3, y + 0.3], color="#31a354", linewidth=3,
                        solid_capstyle="butt", marker="|", markersize=9)
            elif e["cat"] in ("call", "platform"):
                ax.plot([start], [y - 0.33], marker="v", color="#756bb1", markersize=4)
        elif e["ph"] == "i" and e.get("s") != "g":
            ax.plot([e["ts"] / 1e6], [row[e["tid"]]], marker="^", color="#e6550d", markersize=7)
    ax.set_yticks([row[t] for t in tids])
    ax.set_yticklabels([names[t] for t in tids])
    ax.set_ylim(-0.7, len(tids) - 0.3)
    ax.set_title("%s: --timeline (green: running, violet: calls, bars: waits)" % process, fontsize=10)
    for label, points in sorted(counters.items()):
        xs, ys = [0.0], [0]
        for x, y in points:
            xs.append(x)
            ys.append(y)
        cax.step(xs, ys, where="post", label=label)
    cax.legend(fontsize=7, loc="upper left")
    cax.set_xlabel("simulated seconds")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
