#!/usr/bin/env bash
# Line and branch coverage of the library (secmem/ postproc/ pcm/ plugin/
# simd/) from the unit tests plus the replay of every fuzz corpus: builds with
# clang-14 source-based coverage (-fprofile-instr-generate -fcoverage-mapping)
# in build/coverage, runs CTest, merges the profiles and prints llvm-cov's
# summary per file. Writes build/coverage/html/index.html (annotated sources),
# build/coverage/report.txt (the summary), build/coverage/uncovered.txt
# (every library line that no test executed, "path:line"),
# build/coverage/functions.txt (every library function llvm-cov knows, with
# its lines, named as the list below names them) and
# build/coverage/accepted.txt (each unexecuted line with the entry that
# accepts it).
#
# Fails when a line that no test executed is not accepted by an entry of
# scripts/coverage_unreachable.txt; entries that accept no unexecuted line
# any more are printed so the list can be kept current. Entries name places
# by what survives edits elsewhere in the file, never by line number:
#   path:function — reason             every unexecuted line of the function
#   path:`text` — reason               the unexecuted line whose trimmed
#                                      source is exactly text; when text ends
#                                      in '{', the block it opens as well
#   path:function:`text` — reason      the same, inside that function only
# function is the name as declared, optionally with its enclosing class or
# namespace (s24_values_map::source); it matches every instantiation and
# overload of that name in the file. '#' at the start of a line begins a
# comment; the reason is required.
#
# Only x86-64 code is measured: the NEON paths are compiled for ARM only and
# are covered by the same tests under qemu, not by this report.
# Usage: scripts/run_coverage.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh
build="$root/build/coverage"
profiles="$build/profiles"
mkdir -p "$build"
rm -rf "$profiles" "$build/html"
mkdir -p "$profiles"

# -Wno-unknown-attributes: GCC's noipa on the memory functions' refusal paths
# shapes GCC's code only; clang does not know it.
# -fprofile-update=atomic: the thread-safety test decodes on four threads at
# once, and plain counter increments lose updates under that race; a
# counter expression (a branch's false side is its parent's count minus the
# true side's) then comes out negative, which llvm-cov prints as 18.4E and
# which marked lines that never ran as executed.
flags="-fprofile-instr-generate -fcoverage-mapping -fprofile-update=atomic -Wno-unknown-attributes"
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZQ_BUILD_TOOLS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
         -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
         -DCMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate \
         -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate &&
       cmake --build "$build" -j "${ZQ_JOBS:-4}"; } >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "coverage build failed (full log: $build/build.log)"
  exit 1
fi

# %m keeps the plug-in module's counters apart from the executable's (each
# links its own copy of the profiling runtime and of the library) and merges
# the counts of every dlopen of the module in one process. The
# binary-interface check is left out: the profiling runtime linked into the
# plug-in brings the very C++-runtime references that check rejects.
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --test-dir "$build" -j "${ZQ_JOBS:-4}" --output-on-failure \
  -E '^binary_interface$' \
  >"$build/ctest.log" 2>&1 || { tail -n 40 "$build/ctest.log"; echo "tests failed under coverage"; exit 1; }
tail -n 3 "$build/ctest.log"
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$build/merged.profdata"

# Every program the tests ran (as CTest lists them, so that programs of
# tests that no longer exist, left in the build directory, stay out) and the
# plug-in module.
objects=()
while IFS= read -r f; do
  objects+=(-object "$f")
done < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
for t in json.load(sys.stdin)["tests"]:
    exe = (t.get("command") or [""])[0]
    if exe.startswith(sys.argv[1]) and os.access(exe, os.X_OK):
        print(exe)' "$build" | sort -u; ls "$build"/libZQ.AUDIO.PCM.decode.so)
sources=()
for d in secmem postproc pcm plugin simd; do
  [ -d "$d" ] && sources+=("$root/$d")
done

# llvm-cov warns of "functions with mismatched data" here: each is the empty
# record clang writes for an inline or template function that a translation
# unit saw but never emitted (hash 0), while the profile holds the record of
# the program that did emit it. llvm-cov skips the empty record and reports
# the real one; no library function has two different records in the
# profile.
cov=(-instr-profile "$build/merged.profdata" "${objects[@]:1}")
llvm-cov-14 report "${cov[@]}" -show-branch-summary "${sources[@]}" | tee "$build/report.txt"
# The later runs repeat the report's warning; it is said once.
quiet() {
  "$@" 2> >(sed 's/\x1b\[[0-9;]*m//g' | grep -v -e 'functions have mismatched data' -e '^$' >&2)
}
quiet llvm-cov-14 show "${cov[@]}" -format=html -show-branches=count -output-dir="$build/html" "${sources[@]}" \
  >/dev/null
# The functions' source ranges, every instantiation and every never-emitted
# constexpr or inline function included, for the list's function entries.
quiet llvm-cov-14 export "${cov[@]}" "${sources[@]}" >"$build/export.json"

# Uncovered lines, as "path:line" relative to the root, from llvm-cov's
# annotated text: a line counts as executed when the file view or any
# template instantiation's view gives it a count above zero. The file view
# alone shows 0 for code behind an `if constexpr` branch that returns in some
# instantiations even where the others run it.
quiet llvm-cov-14 show "${cov[@]}" -show-instantiations "${sources[@]}" |
  awk -v root="$root/" '
    function flush() { for (l in zero) if (!(l in run)) print file ":" l; delete zero; delete run }
    /^\/.*:$/ { flush(); file = substr($0, 1, length($0) - 1); sub("^" root, "", file); next }
    {
      line = $0
      inst = sub(/^ *\| */, "", line)
      if (match(line, /^ *[0-9]+\| *[0-9.]+[kMGTPE]?\|/) == 0) next
      split(substr(line, RSTART, RLENGTH), f, "|")
      n = f[1] + 0; c = f[2]; gsub(/ /, "", c)
      if (c != "0") run[n] = 1
      else if (!inst) zero[n] = 1
    }
    END { flush() }' |
  sort -t: -k1,1 -k2,2n -u >"$build/uncovered.txt"

echo "report: $build/report.txt, annotated sources: $build/html/index.html"
python3 - "$root" "$build" scripts/coverage_unreachable.txt "${sources[@]}" <<'EOF'
import json, os, re, subprocess, sys

root, build, list_path = sys.argv[1], sys.argv[2], sys.argv[3]
library = tuple(os.path.relpath(d, root) + "/" for d in sys.argv[4:])

def rel(path):
    return os.path.relpath(path, root)

sources = {}
def source_lines(path):
    if path not in sources:
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                sources[path] = f.read().split("\n")
        except OSError:
            sources[path] = []
    return sources[path]

uncovered = set()
with open(os.path.join(build, "uncovered.txt")) as f:
    for row in f:
        path, line = row.strip().rsplit(":", 1)
        uncovered.add((path, int(line)))

# Library functions: their qualified names without template arguments,
# parameters and return type, and the lines of their own file they span.
records = json.load(open(os.path.join(build, "export.json")))["data"][0]["functions"]
# Functions of internal linkage carry their file's name and a ':' in front.
mangled = [r["name"].rsplit(":", 1)[-1] for r in records]
demangled = subprocess.run(["llvm-cxxfilt-14"], input="\n".join(mangled) + "\n", capture_output=True,
                           text=True, check=True).stdout.split("\n")

def plain_name(name):
    name = name.replace("(anonymous namespace)::", "")
    out, depth = [], 0
    for i, ch in enumerate(name):
        if ch == "<" and not name[:i].endswith("operator"):
            depth += 1
        elif ch == ">" and depth > 0 and not name[:i].endswith("operator-"):
            depth -= 1
        elif depth == 0:
            if ch == "(" and not name[:i].endswith("operator"):
                break
            out.append(ch)
    return "".join(out).strip().split(" ")[-1]

functions = {}  # path -> {qualified name: set of lines}
for record, name in zip(records, demangled):
    regions = [r for r in record["regions"] if r[5] == 0]
    if not regions or not record["filenames"]:
        continue
    path = rel(record["filenames"][0])
    if not path.startswith(library):
        continue  # export lists the test programs' own functions as well
    lines = range(min(r[0] for r in regions), max(r[2] for r in regions) + 1)
    functions.setdefault(path, {}).setdefault(plain_name(name), set()).update(lines)

with open(os.path.join(build, "functions.txt"), "w") as f:
    for path in sorted(functions):
        for name, lines in sorted(functions[path].items()):
            f.write(f"{path}:{name} lines {min(lines)}-{max(lines)}\n")

def function_lines(path, wanted):
    found = set()
    for name, lines in functions.get(path, {}).items():
        if name == wanted or name.endswith("::" + wanted):
            found |= lines
    return found

def block_lines(path, first):
    # The lines from the one that opens a block to the one that closes it;
    # strings, characters and comments are left out of the brace count.
    text = source_lines(path)
    depth, n = 0, first
    while n <= len(text):
        code = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'|//.*', "", text[n - 1])
        depth += code.count("{") - code.count("}")
        if depth <= 0:
            break
        n += 1
    return set(range(first, n + 1))

entry_form = re.compile(r"^(?P<path>[^\s:`]+):(?P<func>[A-Za-z_~][\w~]*(?:::[A-Za-z_~][\w~]*)*)?"
                        r"(?:(?(func):)`(?P<text>[^`]+)`)?\s+—\s+(?P<reason>\S.*)$")
accepted, stale, malformed = {}, [], []
with open(os.path.join(root, list_path), encoding="utf-8") as f:
    for number, row in enumerate(f, 1):
        row = row.strip()
        if not row or row.startswith("#"):
            continue
        m = entry_form.match(row)
        if not m or not (m["func"] or m["text"]):
            malformed.append(f"{list_path}:{number}: {row}")
            continue
        path, func, text = m["path"], m["func"], m["text"]
        key = f"{path}:{func or ''}{':' if func and text else ''}{'`' + text + '`' if text else ''}"
        scope = function_lines(path, func) if func else None
        if func and not scope:
            stale.append(f"{key}  (no such function in {path})")
            continue
        lines = set()
        if text:
            for n, line in enumerate(source_lines(path), 1):
                if line.strip() == text and (scope is None or n in scope):
                    lines |= block_lines(path, n) if text.endswith("{") else {n}
            if not lines:
                stale.append(f"{key}  (no such line{' in ' + func if func else ''})")
                continue
        else:
            lines = scope
        hits = {(path, n) for n in lines} & uncovered
        for hit in hits:
            accepted.setdefault(hit, key)
        if not hits:
            stale.append(f"{key}  (all executed now)")

def enclosing(path, n):
    names = [(len(lines), name) for name, lines in functions.get(path, {}).items() if n in lines]
    return min(names)[1] if names else None

with open(os.path.join(build, "accepted.txt"), "w") as f:
    for (path, n), key in sorted(accepted.items()):
        f.write(f"{path}:{n}  {key}\n")
unlisted = sorted(uncovered - accepted.keys())
print(f"uncovered library lines: {len(uncovered)}, accepted by {list_path}: {len(accepted)}")
if malformed:
    print(f"entries of {list_path} in no known form (path:function, path:`text` or path:function:`text`, "
          "then ' — ' and the reason):")
    for row in malformed:
        print("  " + row)
if stale:
    print(f"entries of {list_path} that accept no unexecuted line (remove or update):")
    for row in stale:
        print("  " + row)
if unlisted:
    print(f"uncovered lines that no entry of {list_path} accepts:")
    for path, n in unlisted:
        text = source_lines(path)[n - 1].strip() if n <= len(source_lines(path)) else ""
        func = enclosing(path, n)
        print(f"  {path}:{n}  {text}" + (f"    [in {func}]" if func else ""))
if unlisted or malformed:
    sys.exit(1)
print("every library line is covered or listed as unreachable")
EOF
