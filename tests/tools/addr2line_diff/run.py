#!/usr/bin/env python3
"""Differential test of the library's DWARF symbolisation against binutils' addr2line.

Builds probe.cpp in several debug-information layouts (DWARF 4 and 5, split units with and
without a package, zlib-compressed sections, a separate debug file found by build id and by
debug link, a supplementary file made by dwz), asks the probe for the frames at every few
bytes of its own functions, and compares function names, files and lines, inlined frames
included, with `addr2line -i -f -a` on the unstripped program. Names are compared mangled on
both sides."""
import argparse, concurrent.futures, os, re, shutil, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--cxx", required=True)
ap.add_argument("--lib", required=True)
ap.add_argument("--include", action="append", default=[])
ap.add_argument("--prefix", default="", help="binutils prefix, e.g. aarch64-linux-gnu-")
ap.add_argument("--emulator", default="")
args = ap.parse_args()

here = os.path.dirname(os.path.abspath(__file__))
probe_src = os.path.join(here, "probe.cpp")
tool = lambda name: shutil.which(args.prefix + name)
work = tempfile.mkdtemp(prefix="hesk-a2l-")
failures = []


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def build(name, flags, cwd):
    out = os.path.join(cwd, name)
    libdir = os.path.dirname(args.lib)
    cmd = [args.cxx, "-std=c++20", "-O2", "-fno-omit-frame-pointer", *flags, probe_src, "-o", out,
           "-Wl,--build-id", f"-L{libdir}", "-l:" + os.path.basename(args.lib), f"-Wl,-rpath,{libdir}"]
    for inc in args.include:
        cmd.append("-I" + inc)
    run(cmd, cwd=cwd)
    return out


def addresses(exe):
    """Every few bytes of the probe's own functions (namespace dd, the lambdas and local
    classes of its functions, and dd_*)."""
    out = run([tool("readelf"), "-sW", exe])
    addrs = set()
    for line in out.splitlines():
        f = line.split()
        if len(f) < 8 or f[3] != "FUNC" or f[6] == "UND":
            continue
        name = f[7].split("@")[0]
        if not name.startswith(("_ZN2dd", "_ZZN2dd", "dd_")):
            continue
        start, size = int(f[1], 16), int(f[2], 0)
        step = max(1, size // 12)
        addrs.update(range(start, start + size, step))
    return sorted(addrs)


def parse_a2l(text):
    res, cur = {}, None
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            cur = int(lines[i], 16)
            res[cur] = []
            i += 1
            continue
        name, loc = lines[i], lines[i + 1] if i + 1 < len(lines) else "??:0"
        loc = re.sub(r" \(discriminator \d+\)$", "", loc)
        file, _, line = loc.rpartition(":")
        res[cur].append((name, file, line if line not in ("?", "0") else "0"))
        i += 2
    return res


def parse_probe(text):
    res, cur, lines, i = {}, None, text.splitlines(), 0
    while i < len(lines):
        if lines[i].startswith("@"):
            cur = int(lines[i][1:], 16)
            res[cur] = []
            i += 1
            continue
        file, _, line = lines[i + 1].rpartition(":")
        res[cur].append((lines[i], file, line))
        i += 2
    return res


def reference(exe, addrs):
    return parse_a2l(run([tool("addr2line"), "-i", "-f", "-a", "-e", exe] + ["%x" % a for a in addrs]))


def ours(exe, addrs, cwd):
    cmd = args.emulator.split() + [exe] + ["%x" % a for a in addrs]
    return parse_probe(run(cmd, cwd=cwd))


def same_frames(want, have):
    """Equal, except that where addr2line names the containing function by its plain name
    (a member of a local class), the library names it by its symbol as llvm-symbolizer does."""
    if have == want:
        return True
    if len(have) != len(want) or not want or have[:-1] != want[:-1]:
        return False
    (wn, wf, wl), (hn, hf, hl) = want[-1], have[-1]
    plain = not wn.startswith("_Z") and re.fullmatch(r"[A-Za-z_]\w*", wn)
    return bool(plain) and hn.startswith("_Z") and f"{len(wn)}{wn}" in hn and (wf, wl) == (hf, hl)


def compare(label, ref, got):
    bad = 0
    for a, want in ref.items():
        if not want or want[0][0] == "??":
            continue  # addr2line knows nothing here either
        have = got.get(a, [])
        if not same_frames(want, have):
            bad += 1
            if bad <= 5:
                failures.append(f"{label} 0x{a:x}:\n  addr2line: {want}\n  hesk:      {have}")
    print(f"{label}: {len(ref)} addresses, {bad} differences")
    if bad > 5:
        failures.append(f"{label}: {bad - 5} more differences")


def text_bytes(exe, d):
    out = os.path.join(d, "text.bin")
    objcopy("-O", "binary", "--only-section=.text", exe, out)
    with open(out, "rb") as f:
        return f.read()


def variant(label, flags, post=None, reference_flags=None):
    d = os.path.join(work, label)
    os.makedirs(d)
    exe = build("probe", flags, d)
    keep = exe + ".orig"
    if reference_flags:
        # addr2line cannot read every layout (split version 5 units): take the reference from
        # the same code built without it.
        keep = build("reference", reference_flags, d)
        if text_bytes(keep, d) != text_bytes(exe, d):
            print(f"{label}: skipped, the code differs from the reference build")
            return
    else:
        shutil.copy(exe, keep)
    addrs = addresses(exe)
    ref = reference(keep, addrs)
    if post:
        if post(d, exe) is False:
            print(f"{label}: skipped")
            return
    compare(label, ref, ours(exe, addrs, d))
    return d, exe, addrs, ref


def objcopy(*a):
    run([tool("objcopy"), *a])


def build_id(exe):
    m = re.search(r"Build ID: ([0-9a-f]+)", run([tool("readelf"), "-n", exe]))
    return m.group(1)


installed = []


def by_build_id(d, exe):
    bid = build_id(exe)
    target = f"/usr/lib/debug/.build-id/{bid[:2]}/{bid[2:]}.debug"
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        objcopy("--only-keep-debug", exe, target)
    except (OSError, subprocess.CalledProcessError):
        return False  # the debug directory is not writable here
    installed.append(target)
    objcopy("--strip-debug", exe)


def by_debug_link(d, exe):
    os.makedirs(os.path.join(d, ".debug"))
    dbg = os.path.join(d, ".debug", "probe.debug")
    objcopy("--only-keep-debug", exe, dbg)
    objcopy("--strip-debug", "--add-gnu-debuglink=" + dbg, exe)


def with_supplementary(d, exe):
    dwz = shutil.which("dwz")
    if not dwz:
        return False
    twin = build("twin", ["-gdwarf-5", "-DTWIN=1"], d)
    a, b = os.path.join(d, "probe.debug"), os.path.join(d, "twin.debug")
    objcopy("--only-keep-debug", exe, a)
    objcopy("--only-keep-debug", twin, b)
    run([dwz, "-m", "common.debug", "-M", "common.debug", "probe.debug", "twin.debug"], cwd=d)
    if ".gnu_debugaltlink" not in run([tool("readelf"), "-SW", a]):
        return False
    objcopy("--strip-debug", "--add-gnu-debuglink=" + a, exe)


def split(version):
    r = variant("split" + version, ["-gdwarf-" + version, "-gsplit-dwarf"], reference_flags=["-gdwarf-" + version])
    dwp = tool("dwp")
    if not r or not dwp:
        return
    d, exe, addrs, ref = r
    try:
        run([dwp, "-e", exe, "-o", exe + ".dwp"], cwd=d)
    except subprocess.CalledProcessError:
        print(f"split{version}+dwp: skipped, dwp cannot package this version")
        return
    for f in os.listdir(d):
        if f.endswith(".dwo"):
            os.remove(os.path.join(d, f))
    compare(f"split{version}+dwp", ref, ours(exe, addrs, d))


jobs = [lambda: variant("dwarf4", ["-gdwarf-4"]), lambda: variant("dwarf5", ["-gdwarf-5"]),
        lambda: variant("zlib", ["-gdwarf-5", "-gz=zlib"]), lambda: split("4"), lambda: split("5"),
        lambda: variant("build-id", ["-gdwarf-5"], by_build_id),
        lambda: variant("debuglink", ["-gdwarf-4"], by_debug_link),
        lambda: variant("supplementary", ["-gdwarf-5"], with_supplementary)]
try:
    # The variants are independent: build and compare them side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for f in [pool.submit(j) for j in jobs]:
            f.result()
finally:
    for f in installed:
        os.remove(f)
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
