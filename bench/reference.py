#!/usr/bin/env python3
"""The yardstick of the value benchmarks: Python's plistlib, zlib and base64 on the same fixture files.

    reference.py time OPERATION FILE RUNS     prints the median CPU time in milliseconds
    reference.py peak OPERATION FILE          prints the KiB of resident memory the operation added

The operations match tessaly-bench-values': history-decode (Base64, inflate, read the property list),
history-encode (write the property list read from an archive file, deflate at level 9, Base64), archive-read and
archive-write. Standard library only.
"""

import base64
import plistlib
import statistics
import sys
import time
import zlib

HISTORY_LEVEL = 9


def operation_for(name, data):
    if name == "history-decode":
        return lambda: plistlib.loads(zlib.decompress(base64.b64decode(data, validate=True)))
    if name == "archive-read":
        return lambda: plistlib.loads(data)
    root = plistlib.loads(data)
    if name == "history-encode":
        return lambda: base64.b64encode(zlib.compress(plistlib.dumps(root, fmt=plistlib.FMT_BINARY), HISTORY_LEVEL))
    if name == "archive-write":
        return lambda: plistlib.dumps(root, fmt=plistlib.FMT_BINARY)
    raise SystemExit(f"reference.py: unknown operation {name}")


def median_ms(operation, runs):
    operation()
    times = []
    for _ in range(runs):
        start = time.process_time()
        operation()
        times.append((time.process_time() - start) * 1000)
    return statistics.median(times)


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit(f"reference.py: no {field} in /proc/self/status")


def peak_kib(operation):
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status_kib("VmRSS")
    result = operation()
    peak = status_kib("VmHWM") - before
    del result
    return peak


def main(argv):
    if len(argv) == 5 and argv[1] == "time":
        with open(argv[3], "rb") as f:
            data = f.read()
        print(f"{median_ms(operation_for(argv[2], data), int(argv[4])):.3f}")
    elif len(argv) == 4 and argv[1] == "peak":
        with open(argv[3], "rb") as f:
            data = f.read()
        print(peak_kib(operation_for(argv[2], data)))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
