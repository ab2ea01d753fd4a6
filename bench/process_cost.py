"""What a running process costs, read from /proc: its CPU time and the wake-ups
(context switches) of each of its threads over a measured span."""
import collections
import os
import time


def cpu_seconds(pid):
    """The process's user + system CPU time so far, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches)}."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                name = comm.read().strip()
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            found[tid] = (name, switches)
        except OSError:
            pass
    return found


def measure(pid, seconds):
    """Over the next `seconds`: the process's CPU in CPU-ms per second, its threads
    at the end, and a Counter of each thread's ("name/tid") wake-ups over the span."""
    before_cpu, before = cpu_seconds(pid), thread_switches(pid)
    time.sleep(seconds)  # the measured span
    after_cpu, after = cpu_seconds(pid), thread_switches(pid)
    woke = collections.Counter()
    for tid, (name, switches) in after.items():
        woke[f"{name}/{tid}"] += switches - before.get(tid, (name, 0))[1]
    return (after_cpu - before_cpu) * 1000 / seconds, len(after), woke
