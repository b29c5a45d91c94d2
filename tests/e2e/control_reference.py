#!/usr/bin/env python3
"""Checks docs/control-file.md against a control file and what the readers took from it.

    control_reference.py DOC CONTROL_FILE TRACE

TRACE is the record of a run on CONTROL_FILE with HYDMO_CONTROL_TRACE set: the sections the
readers sought ("section [name] found|absent") and the byte ranges of the preprocessed copy
(CONTROL_FILE.intern, beside it) they read ("read first end").

The reference explains a section under a heading holding its name in backticks
("### `[snow_model]`"; "<...>" in a name stands for any text, "[<meteo name>]" for the
names of "[meteo_names]"). Its lines are the rows of a table whose first cell is a line
number, a range "4–7" or an open end "5…". Every line of a section that is neither blank
nor a comment must lie in such a row; every key of a "key = value" line, and the leading
word of a record ("TG 6 (AE = ...)") or block ("grid {"), must stand in backticks in the
section's part. A line the readers did not read must lie in a row that says "not read".
Every section the readers sought, found or not, must have its heading.
Prints each failure and exits 1 when there is one.
"""
import bisect
import re
import sys

ROW_NUMBER = re.compile(r"^\s*(\d+)\s*(?:([–-])\s*(\d+)|(…|\.\.\.))?\s*$")
KEY = re.compile(r"([A-Za-z_][A-Za-z0-9_\-]*)\s*=")
TOKEN = re.compile(r"[A-Za-z0-9_\-\.\[\]<>]+")


def is_comment(line):
    return line.lstrip(" \t").startswith("#")


def header_of(line):
    words = line.split()
    if words and words[0].startswith("[") and words[0].endswith("]"):
        return words[0]
    return None


class Section:
    def __init__(self, name, level):
        self.name = name
        self.level = level
        self.text = []
        self.rows = []  # (first, last or None for an open end, row text)
        self.tokens = set()

    def finish(self):
        # Fragments of the example in fenced blocks explain nothing by themselves.
        text = re.sub(r"^```.*?^```", "", "\n".join(self.text), flags=re.S | re.M)
        for span in re.findall(r"`([^`\n]+)`", text):
            self.tokens.update(TOKEN.findall(span))
        for line in self.text:
            if not line.startswith("|"):
                continue
            cells = line.strip().strip("|").split("|")
            match = ROW_NUMBER.match(cells[0].replace("*", ""))
            if not match:
                continue
            first = int(match.group(1))
            if match.group(3):
                last = int(match.group(3))
            elif match.group(4):
                last = None
            else:
                last = first
            self.rows.append((first, last, line))

    def row(self, index):
        for first, last, text in self.rows:
            if first <= index and (last is None or index <= last):
                return text
        return None


def read_reference(path):
    sections = []
    current = None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        heading = re.match(r"^(#+)\s", line)
        if heading:
            names = re.findall(r"`(\[[^`\]]+\])`", line)
            level = len(heading.group(1))
            if current is not None and (names or level <= current.level):
                current.finish()
                current = None
            if names:
                current = Section(names[0], level)
                sections.append(current)
                continue
        if current is not None:
            current.text.append(line)
    if current is not None:
        current.finish()
    return sections


def find_section(sections, name, meteo_names):
    for s in sections:
        if s.name == name:
            return s
    for s in sections:
        if "<" not in s.name:
            continue
        if s.name == "[<meteo name>]":
            if name[1:-1] in meteo_names:
                return s
            continue
        pattern = re.escape(s.name)
        pattern = re.sub(r"<[^>]*>", ".+", pattern.replace(r"\<", "<").replace(r"\>", ">"))
        if re.fullmatch(pattern, name):
            return s
    return None


def kept_by_preprocessing(line):
    # The preprocessed copy drops lines that are all comment and "$set" lines.
    if line.startswith("$"):
        return False
    return not ("#" in line and line.split("#", 1)[0].strip(" \t") == "")


def lines_read(control_lines, intern_path, trace_lines):
    """Line numbers (1-based) of the control file whose text the readers read."""
    data = open(intern_path, "rb").read()
    starts = [0] + [i + 1 for i, b in enumerate(data) if b == 10]
    kept = [n for n, line in enumerate(control_lines, 1) if kept_by_preprocessing(line)]
    if len(kept) != data.count(b"\n"):
        sys.exit("the preprocessed copy has %d lines, %d expected" % (data.count(b"\n"), len(kept)))
    read = set()
    for entry in trace_lines:
        words = entry.split()
        if len(words) != 3 or words[0] != "read":
            continue
        first, end = int(words[1]), int(words[2])
        for offset in range(first, min(end, len(data))):
            if data[offset] not in b" \t\r\n":
                read.add(kept[bisect.bisect_right(starts, offset) - 1])
    return read


def meteo_names_of(control_lines):
    names, inside = set(), False
    for line in control_lines:
        if header_of(line):
            inside = header_of(line) == "[meteo_names]"
        elif inside and line.strip() and not is_comment(line):
            names.add(line.split()[0])
    return names


def check(doc, control, trace):
    failures = []
    sections = read_reference(doc)
    control_lines = open(control, encoding="utf-8").read().split("\n")
    if control_lines and control_lines[-1] == "":
        control_lines.pop()
    trace_lines = open(trace, encoding="utf-8").read().splitlines()
    meteo_names = meteo_names_of(control_lines)
    read = lines_read(control_lines, control + ".intern", trace_lines)

    for entry in trace_lines:
        words = entry.split()
        if words and words[0] == "section" and not find_section(sections, words[1], meteo_names):
            failures.append("section %s (sought by the readers, %s) has no heading"
                            % (words[1], words[2]))

    section, name, index = None, None, 0
    for number, line in enumerate(control_lines, 1):
        where = "%s line %d (%s)" % (control, number, line.strip()[:60])
        if header_of(line):
            name = header_of(line)
            section = find_section(sections, name, meteo_names)
            index = 0
            if section is None:
                failures.append("%s: section %s has no heading" % (where, name))
            continue
        if not line.strip() or is_comment(line):
            continue
        if name is None:
            failures.append("%s: a line before the first section" % where)
            continue
        if section is None:
            continue
        index += 1
        row = section.row(index)
        if row is None:
            failures.append("%s: no row for line %d of %s" % (where, index, name))
        elif number not in read and "not read" not in row:
            failures.append("%s: the readers do not read line %d of %s, and its row does not "
                            "say \"not read\"" % (where, index, name))
        text = line.split("#", 1)[0]
        names = KEY.findall(text)
        first = text.split()[0] if text.split() else ""
        record = re.fullmatch(r"[A-Z]{2,}", first) and "=" in text
        opener = re.fullmatch(r"[A-Za-z_][\w\-]*", first) and text.split()[1:2] == ["{"]
        if record or opener:
            names.append(first)
        for key in names:
            if key not in section.tokens:
                failures.append("%s: %s of %s is not in backticks in its part" % (where, key, name))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(check(*sys.argv[1:]))
