#!/usr/bin/env python3
"""Where a running process's memory goes: one line per file (the executable and each library, all
their mappings together), the heap, thread stacks and other anonymous memory, each with its resident
set (RSS), its proportional share (PSS: a page shared by N processes counts 1/N) and its unique
set (USS: pages no other process maps); then the kernel's own totals (VmHWM is the peak RSS).
Thread stacks are the anonymous mappings of the default stack size (ulimit -s); other anonymous
memory is mostly blocks malloc mapped apart.
  bench/memory_map.py PID
"""
import re
import resource
import sys

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
FIELDS = {"Rss:": 0, "Pss:": 1, "Private_Clean:": 2, "Private_Dirty:": 2}


def groups(pid, stack_kb):
    totals, current = {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            m = MAPPING.match(line)
            if m:
                size_kb = (int(m.group(2), 16) - int(m.group(1), 16)) // 1024
                path = m.group(4).strip()
                if path.startswith("/"):
                    current = path.rsplit("/", 1)[1]
                elif path:
                    current = path
                elif size_kb == stack_kb:
                    current = "anonymous: thread stacks"
                else:
                    current = "anonymous: other"
                continue
            key = line.split(":", 1)[0] + ":"
            if key in FIELDS and current:
                kb = totals.setdefault(current, [0, 0, 0])
                kb[FIELDS[key]] += int(line.split()[1])
    return totals


def main():
    pid = sys.argv[1]
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    stack_kb = soft // 1024 if soft != resource.RLIM_INFINITY else 8192
    totals = groups(pid, stack_kb)
    print(f"{'':40s} {'RSS kB':>8s} {'PSS kB':>8s} {'USS kB':>8s}")
    for name, (rss, pss, uss) in sorted(totals.items(), key=lambda item: -item[1][0]):
        if rss:
            print(f"{name:40s} {rss:8d} {pss:8d} {uss:8d}")
    sums = [sum(kb[i] for kb in totals.values()) for i in range(3)]
    print(f"{'sum of the above':40s} {sums[0]:8d} {sums[1]:8d} {sums[2]:8d}")
    with open(f"/proc/{pid}/status") as status:
        fields = dict(line.split(":", 1) for line in status)
    for key in ("VmHWM", "VmRSS", "RssAnon", "RssFile", "Threads"):
        print(f"{key:40s} {fields[key].strip():>10s}")


if __name__ == "__main__":
    main()
