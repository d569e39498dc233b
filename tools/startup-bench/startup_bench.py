#!/usr/bin/env python3
"""Start-up and per-call overhead of korva, measured side by side in one run.

Every round runs, in a rotating order, /bin/true, `korva --list-models`,
`korva --transcribe-file` on 3 s of audio with a script stand-in model, and the
same model called straight through the speech library (transcribe-direct), so
that the ratios compare runs made under the same load. Peak memory is measured
on 300 s of audio: korva's main process and its worker (their VmHWM, read from
/proc while they run) against transcribe-direct (its ru_maxrss).

    tools/startup-bench/startup_bench.py [--build build/dev] [--rounds 30] [--memory-rounds 5]

Needs a build with benchmarks on (the default): korva, gguf-write and
transcribe-direct.
"""

import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

SAMPLE_RATE = 16000
TEXT = "Hello from the script engine."


def write_tone(path, seconds):
    """A 440 Hz tone, 16 kHz mono 16-bit: sound the script engine answers."""
    one_second = b"".join(
        struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / SAMPLE_RATE))) for i in range(SAMPLE_RATE)
    )
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        for _ in range(seconds):
            w.writeframes(one_second)


def load_line():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def vm_hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children_of(pid):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


class Runner:
    def __init__(self, env):
        self.env = env

    def timed(self, argv):
        """Wall time in ms of one run; the run must succeed."""
        start = time.perf_counter_ns()
        proc = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        elapsed = (time.perf_counter_ns() - start) / 1e6
        if proc.returncode != 0:
            sys.exit(f"{' '.join(argv)} ended with {proc.returncode}:\n{proc.stderr.decode(errors='replace')}")
        return elapsed, proc.stdout.decode(errors="replace")

    def peaks(self, argv):
        """(main peak, largest child peak, whole-run ru_maxrss) in KiB."""
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        main_peak, child_peaks = 0, {}
        while True:
            done, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if done:
                break
            main_peak = max(main_peak, vm_hwm_kib(proc.pid) or 0)
            for child in children_of(proc.pid):
                child_peaks[child] = max(child_peaks.get(child, 0), vm_hwm_kib(child) or 0)
            time.sleep(0.001)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            sys.exit(f"{' '.join(argv)} ended with {proc.returncode}")
        return main_peak, max(child_peaks.values(), default=0), usage.ru_maxrss


def spread(values):
    return f"min {min(values):8.2f}  median {statistics.median(values):8.2f}  max {max(values):8.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--memory-rounds", type=int, default=5)
    parser.add_argument("--memory-seconds", type=int, default=300)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    korva = os.path.join(build, "src/app/korva")
    gguf_write = os.path.join(build, "tools/gguf-write/gguf-write")
    direct = os.path.join(build, "tools/startup-bench/transcribe-direct")
    for tool in (korva, gguf_write, direct):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build korva, gguf-write and transcribe-direct first")

    work = tempfile.mkdtemp(prefix="korva-startup-bench-")
    try:
        env = {"PATH": "/usr/bin:/bin", "HOME": f"{work}/home", "XDG_DATA_HOME": f"{work}/xdg",
               "XDG_CONFIG_HOME": f"{work}/config", "XDG_CACHE_HOME": f"{work}/cache"}
        models = f"{work}/xdg/com.quellmar.korva/models"
        os.makedirs(models)
        model = f"{models}/scripted.gguf"
        subprocess.run([gguf_write, model, "--kv", "general.architecture=str:standin",
                        "--kv", "general.name=str:Scripted (stand-in)", "--kv", "standin.engine=str:script",
                        "--kv", f"standin.script.text=str:{TEXT}", "--tensor", "standin.weight:f32:16x4"],
                       check=True, stdout=subprocess.DEVNULL)
        short_wav, long_wav = f"{work}/short.wav", f"{work}/long.wav"
        write_tone(short_wav, 3)
        write_tone(long_wav, args.memory_seconds)

        runner = Runner(env)
        cases = {
            "/bin/true": ["/bin/true"],
            "korva --list-models": [korva, "--list-models"],
            "korva --transcribe-file 3 s": [korva, "--transcribe-file", short_wav, "--model", "scripted"],
            "library alone 3 s": [direct, model, short_wav],
        }
        for name in ("korva --transcribe-file 3 s", "library alone 3 s"):
            _, out = runner.timed(cases[name])
            if f"text: {TEXT}" not in out:
                sys.exit(f"{name} did not transcribe: {out!r}")

        print(f"cores {os.cpu_count()}, load average before: {load_line()}")
        times = {name: [] for name in cases}
        names = list(cases)
        for r in range(args.rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                times[name].append(runner.timed(cases[name])[0])
        print(f"load average after the timing rounds: {load_line()}")
        print(f"\nwall time in ms, {args.rounds} rounds")
        for name in names:
            print(f"  {name:30s} {spread(times[name])}")

        def ratios(a, b):
            return [x / y for x, y in zip(times[a], times[b])]

        print("\nratios, round by round")
        list_vs_true = ratios("korva --list-models", "/bin/true")
        file_vs_lib = ratios("korva --transcribe-file 3 s", "library alone 3 s")
        print(f"  --list-models / /bin/true      {spread(list_vs_true)}")
        print(f"  --transcribe-file / library    {spread(file_vs_lib)}")

        peaks = {"korva main": [], "korva worker": [], "korva whole run": [], "library alone": []}
        for _ in range(args.memory_rounds):
            main_kib, worker_kib, whole_kib = runner.peaks(cases["korva --transcribe-file 3 s"][:2] +
                                                           [long_wav, "--model", "scripted"])
            peaks["korva main"].append(main_kib / 1024)
            peaks["korva worker"].append(worker_kib / 1024)
            peaks["korva whole run"].append(whole_kib / 1024)
            peaks["library alone"].append(runner.peaks([direct, model, long_wav])[2] / 1024)
        print(f"\npeak memory in MiB at {args.memory_seconds} s of audio, {args.memory_rounds} rounds")
        for name, values in peaks.items():
            print(f"  {name:30s} {spread(values)}")
        lib = statistics.median(peaks["library alone"])
        for name in ("korva main", "korva worker", "korva whole run"):
            print(f"  {name} / library alone (medians) {statistics.median(peaks[name]) / lib:.2f}")
        print(f"load average at the end: {load_line()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
