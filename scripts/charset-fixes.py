#!/usr/bin/env python3
"""Makes interbase/IBCCharsetFixes.inc: the codes on which the driver's
converters (glibc's iconv, by the names interbase/IBCCall.cpp gives each
code page) read or write a character otherwise than the Firebird server does.

How to run it (the server of scripts/fb-server.sh running; about a minute):

    . scripts/env.sh && python3 scripts/charset-fixes.py

It reads the character-set table and the code-page names from
interbase/IBCCall.cpp, asks the server (through isql-fb, in a database it
creates in $DBX_TEST_DBDIR and drops) how it reads every code of each
character set and how it writes every character of the Basic Multilingual
Plane in it, compares both with iconv, and writes the rows where they part:

- a read row: a code and the character the server reads it as (U+FFFD
  where the server has none: it refuses the code, or reads U+FFFD or U+0000
  for it), where iconv reads another or none; and every code the server
  reads as a combining mark, which glibc's stateful converters (CP1255,
  CP1258) would join to the character before it;
- a write row: a character and the code it is written as (the server's
  own), where iconv writes a code that the server does not read back as that
  character, or none; or no code (the character is refused), where iconv
  writes one and no code of the server's reads as that character.

A code page that several character sets share is checked against each of
them and must need the same rows. With --candidates it writes nothing and
prints, for each set, how many rows each of a few other iconv names would
need (to choose the names in IBCCall.cpp). GB18030's codes beyond the
Basic Multilingual Plane are algorithmic in both and are not compared.
"""

import argparse
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "interbase", "IBCCall.cpp")
OUTPUT = os.path.join(ROOT, "interbase", "IBCCharsetFixes.inc")

# Sets the server converts without a table of its own, or not at all.
SKIPPED = {"NONE", "OCTETS", "ASCII", "UTF8", "UNICODE_FSS", "NEXT"}

# Other iconv names worth comparing (--candidates).
CANDIDATES = {
    "BIG_5": ["BIG5", "CP950", "BIG5-HKSCS"],
    "GBK": ["GBK", "CP936", "GB18030"],
    "GB_2312": ["EUC-CN", "GBK", "CP936"],
    "KOI8U": ["KOI8-U", "KOI8-RU"],
    "ISO8859_7": ["ISO-8859-7", "ISO_8859-7:1987", "ISO_8859-7:2003"],
    "ISO8859_8": ["ISO-8859-8"],
    "CP943C": ["IBM-943", "IBM943", "CP932", "SHIFT_JIS", "WINDOWS-31J"],
    "SJIS_0208": ["SHIFT_JIS", "CP932", "IBM-943"],
    "EUCJ_0208": ["EUC-JP", "EUC-JP-MS", "EUC-JISX0213"],
    "KSC_5601": ["CP949", "EUC-KR", "UHC"],
    "TIS620": ["CP874", "TIS-620", "ISO-8859-11"],
    "GB18030": ["GB18030"],
    "WIN1258": ["CP1258"],
    "WIN1255": ["CP1255"],
}


# ---- The driver's tables ---------------------------------------------------


def read_tables():
    """The Firebird character sets of IBCCall.cpp: (name, code page, scan),
    and the iconv name of each code page."""
    text = open(SOURCE, encoding="utf-8").read()
    sets = []
    for m in re.finditer(r'\{(\d+), u"([A-Z0-9_ ]+)", (\d+), (\d+), (\d+), (k\w+),', text):
        name, width, code_page, scan = m.group(2).strip(), int(m.group(3)), int(m.group(4)), m.group(6)
        if width > 0 and name not in SKIPPED and name != "Unknown" and code_page != 0:
            sets.append((name, code_page, scan))
    names = {}
    block = text[text.index("CodePageNames[] = {"):]
    block = block[: block.index("};")]
    for m in re.finditer(r'\{(\d+), (?:"([^"]+)"|(kIbm943))', block):
        names[int(m.group(1))] = m.group(2) or "IBM-943"
    return sets, names


# ---- The server --------------------------------------------------------------


class Server:
    """isql-fb on a database of its own, made on entry and dropped on exit."""

    def __init__(self):
        self.host = os.environ.get("DBX_TEST_HOST", "127.0.0.1")
        self.port = os.environ.get("DBX_TEST_PORT", "3050")
        self.user = os.environ.get("DBX_TEST_USER", "dbxtest")
        self.password = os.environ.get("DBX_TEST_PASSWORD", "dbxtest")
        folder = os.environ.get("DBX_TEST_DBDIR", "/tmp/dbx-test-db")
        self.path = os.path.join(folder, "charset-fixes-%d.fdb" % os.getpid())
        self.dsn = "%s/%s:%s" % (self.host, self.port, self.path)

    def __enter__(self):
        self.run("", create=True)
        return self

    def __exit__(self, *exc):
        self.run("DROP DATABASE^\n")

    def run(self, sql, create=False):
        head = "SET NAMES UTF8;\n"
        if create:
            head += "CREATE DATABASE '%s' USER '%s' PASSWORD '%s' DEFAULT CHARACTER SET UTF8;\n" % (
                self.dsn, self.user, self.password)
        else:
            head += "CONNECT '%s' USER '%s' PASSWORD '%s';\n" % (self.dsn, self.user, self.password)
        with tempfile.NamedTemporaryFile("w", suffix=".sql", delete=False) as f:
            f.write(head + "SET LIST ON;\nSET TERM ^;\n" + sql + "SET TERM ;^\n")
            script = f.name
        try:
            out = subprocess.run(["isql-fb", "-q", "-b", "-i", script], capture_output=True, text=True)
        finally:
            os.unlink(script)
        if out.returncode != 0:
            sys.exit("isql-fb failed: " + out.stderr)
        return out.stdout

    @staticmethod
    def rows(out):
        """The K and U columns of every row of a list-mode answer."""
        k = None
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "K":
                k = int(parts[1])
            elif len(parts) == 2 and parts[0] == "U":
                yield k, None if parts[1] == "<null>" else bytes.fromhex(parts[1])

    def reads(self, charset, ranges):
        """{code bytes: the server's UTF-8 reading, or None where it refuses
        it} for every code of len(ranges) bytes, byte i in ranges[i]."""
        n = len(ranges)
        decl = "".join("  DECLARE b%d INTEGER;\n" % i for i in range(n))
        body = "k = 0;\n"
        for i, b in enumerate(ranges):
            body += "b%d = %d; WHILE (b%d <= %d) DO BEGIN\n" % (i, b.start, i, b.stop - 1)
        key = " + ".join("b%d * %d" % (i, 256 ** (n - 1 - i)) for i in range(n))
        chars = " || ".join("ASCII_CHAR(b%d)" % i for i in range(n))
        body += ("k = %s; u = NULL;\n"
                 "BEGIN u = CAST(CAST(CAST(CAST(%s AS VARCHAR(4) CHARACTER SET OCTETS) AS VARCHAR(4) "
                 "CHARACTER SET %s) AS VARCHAR(16) CHARACTER SET UTF8) AS VARCHAR(64) CHARACTER SET OCTETS);\n"
                 "WHEN ANY DO u = NULL; END\nSUSPEND;\n") % (key, chars, charset)
        for i in reversed(range(n)):
            body += "b%d = b%d + 1; END\n" % (i, i)
        sql = ("EXECUTE BLOCK RETURNS (k BIGINT, u VARCHAR(64) CHARACTER SET OCTETS) AS\n%sBEGIN\n%sEND^\n"
               % (decl, body))
        return {k.to_bytes(n, "big"): u for k, u in self.rows(self.run(sql))}

    def writes(self, charset, first=1, last=0xFFFF):
        """{character: the code the server writes it as} for every character
        from first to last that the server writes in charset."""
        sql = """EXECUTE BLOCK RETURNS (k INTEGER, u VARCHAR(8) CHARACTER SET OCTETS) AS
  DECLARE s VARCHAR(4) CHARACTER SET OCTETS;
BEGIN
  k = %d;
  WHILE (k <= %d) DO BEGIN
    IF (k < 55296 OR k > 57343) THEN BEGIN
      IF (k < 128) THEN s = ASCII_CHAR(k);
      ELSE IF (k < 2048) THEN s = ASCII_CHAR(192 + BIN_SHR(k, 6)) || ASCII_CHAR(128 + BIN_AND(k, 63));
      ELSE IF (k < 65536) THEN
        s = ASCII_CHAR(224 + BIN_SHR(k, 12)) || ASCII_CHAR(128 + BIN_AND(BIN_SHR(k, 6), 63)) ||
            ASCII_CHAR(128 + BIN_AND(k, 63));
      ELSE
        s = ASCII_CHAR(240 + BIN_SHR(k, 18)) || ASCII_CHAR(128 + BIN_AND(BIN_SHR(k, 12), 63)) ||
            ASCII_CHAR(128 + BIN_AND(BIN_SHR(k, 6), 63)) || ASCII_CHAR(128 + BIN_AND(k, 63));
      BEGIN
        u = CAST(CAST(CAST(s AS VARCHAR(1) CHARACTER SET UTF8) AS VARCHAR(1) CHARACTER SET %s)
                 AS VARCHAR(8) CHARACTER SET OCTETS);
        SUSPEND;
        WHEN ANY DO BEGIN END
      END
    END
    k = k + 1;
  END
END^
""" % (first, last, charset)
        return {chr(k): u for k, u in self.rows(self.run(sql))}


# The codes of each scan: byte ranges of each length a code may have.
def code_ranges(scan):
    high = range(0x01, 0x100)
    lead, trail = range(0x81, 0xFF), range(0x40, 0xFF)
    if scan == "kNone":
        return [[high]]
    if scan == "kGb18030":
        digit = range(0x30, 0x3A)
        return [[high], [lead, trail], [range(0x81, 0x85), digit, lead, digit]]
    if scan == "kEuc":
        upper = range(0xA1, 0xFF)
        return [[high], [range(0x8E, 0x8F), range(0xA1, 0xE0)], [upper, upper], [range(0x8F, 0x90), upper, upper]]
    return [[high], [lead, trail]]


def server_table(server, charset, scan):
    """{code: the character the server reads it as, or None}, for each code
    the server reads as one character (a pair of codes of one byte each is
    no code of two) or refuses whole."""
    table = {}
    for ranges in code_ranges(scan):
        for code, utf8 in server.reads(charset, ranges).items():
            text = None if utf8 is None else utf8.decode("utf-8")
            if text is not None and len(text) != 1:
                continue  # several characters: no code of this length
            if len(code) > 1 and text is None and table.get(code[:1]) is not None:
                continue  # a character of one byte and a byte after it
            if text in ("\ufffd", "\0"):
                text = None
            table[code] = text
    return table


# ---- iconv -------------------------------------------------------------------

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


class Iconv:
    """One conversion; convert() answers the whole output, flushed, or None
    when the input does not convert whole."""

    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd == FAILED or self.cd is None:
            raise ValueError("iconv cannot convert %s to %s" % (frm, to))
        self.out = ctypes.create_string_buffer(64)

    def convert(self, data):
        libc.iconv(self.cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        inp, inleft = ctypes.c_void_p(ctypes.addressof(inbuf)), ctypes.c_size_t(len(data))
        outp, outleft = ctypes.c_void_p(ctypes.addressof(self.out)), ctypes.c_size_t(64)
        if libc.iconv(self.cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                      ctypes.byref(outleft)) == FAILED:
            return None
        if libc.iconv(self.cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == FAILED:
            return None
        return self.out.raw[: 64 - outleft.value]


def iconv_reads(name, codes):
    cv = Iconv("UTF-16LE", name)
    out = {}
    for code in codes:
        r = cv.convert(code)
        out[code] = None if r is None else r.decode("utf-16-le")
    return out


def iconv_writes(name, beyond):
    """{character: the code iconv writes it as} for the characters of the
    Basic Multilingual Plane and those of beyond."""
    cv = Iconv(name, "UTF-16LE")
    out = {}
    for k in list(range(0x01, 0x10000)) + [ord(c) for c in beyond]:
        if 0xD800 <= k <= 0xDFFF:
            continue
        r = cv.convert(chr(k).encode("utf-16-le"))
        if r is not None:
            out[chr(k)] = r
    return out


# ---- The rows ----------------------------------------------------------------


def server_text(table, data):
    """The server's reading of bytes, code by code; None where a code has
    no character."""
    text, i = "", 0
    while i < len(data):
        for n in (1, 2, 4):
            if table.get(data[i:i + n]) is not None or (n == 1 and data[i] < 0x80):
                text += table.get(data[i:i + n], chr(data[i]))
                i += n
                break
        else:
            return None
    return text


def server_codes(table, written):
    """{character: the code the driver writes it as} for every character the
    server reads: the code the server writes it as where the server reads
    that back as the character, else the first code the server reads as it.
    A character the server reads from no code has none: the server's
    writing of one (a fallback to a code of another character) would change
    the text."""
    codes = {}
    for code, ch in sorted(table.items()):
        if ch is not None and ch not in codes:
            codes[ch] = code
    for ch, code in written.items():
        if ch in codes and server_text(table, code) == ch:
            codes[ch] = code
    return codes


def composes(name, table, code):
    """True when iconv joins code to a character of one byte before it (as
    glibc's CP1255 and CP1258 join a combining mark to its base letter)."""
    cv = Iconv("UTF-16LE", name)
    alone = cv.convert(code)
    for base in list(range(0x41, 0x7B)) + [b[0] for b in table if len(b) == 1 and table[b] is not None]:
        before = cv.convert(bytes([base]))
        if before is not None and alone is not None and cv.convert(bytes([base]) + code) != before + alone:
            return True
    return False


def dead_leads(table):
    """The bytes from 0x80 on that start no code the server reads as a
    character."""
    live = {code[0] for code, ch in table.items() if ch is not None}
    return {b for b in range(0x80, 0x100) if b not in live}


def fixes(name, table, written, beyond=()):
    """(dead leads, read rows, write rows) for iconv name against the
    server's reading (table) and writing (written) of one character set;
    characters beyond the Basic Multilingual Plane are compared where beyond
    names them. The driver reads a code that starts with a dead lead as
    U+FFFD and refuses a character iconv writes with one; the rows correct
    the rest."""
    mine = iconv_reads(name, list(table))
    theirs = iconv_writes(name, beyond)
    dead = dead_leads(table)
    # Only where iconv reads or writes a character there.
    dead &= {code[0] for code, ch in mine.items() if ch not in (None, "\ufffd")} | {c[0] for c in theirs.values()}
    reads = {}
    for code, want in table.items():
        got = None if code[0] in dead or mine[code] == "\ufffd" else mine[code]
        joins = want is not None and unicodedata.combining(want) != 0 and composes(name, table, code)
        if got != want or joins:
            reads[code] = want if want is not None else "\ufffd"
    theirs = {ch: code for ch, code in theirs.items() if code[0] not in dead}
    codes = server_codes(table, written)
    writes = {}
    for ch in theirs.keys() | codes.keys():
        if ch != "\ufffd" and theirs.get(ch) != codes.get(ch):
            writes[ch] = codes.get(ch)
    return dead, reads, writes


def gb18030_code(k):
    """GB18030's code of four bytes for a character beyond the Basic
    Multilingual Plane."""
    n = k - 0x10000
    return bytes([0x90 + n // 12600, 0x30 + n // 1260 % 10, 0x81 + n // 10 % 126, 0x30 + n % 10])


def beyond_bmp(server, charset, name, table, written):
    """The characters beyond the Basic Multilingual Plane that iconv writes
    otherwise than by GB18030's rule; adds the server's writing of them to
    written and its reading of their codes by the rule to table."""
    cv = Iconv(name, "UTF-16LE")
    odd = []
    for k in range(0x10000, 0x110000):
        if cv.convert(chr(k).encode("utf-16-le")) != gb18030_code(k):
            odd.append(chr(k))
            written.update(server.writes(charset, k, k))
            code = gb18030_code(k)
            for c, utf8 in server.reads(charset, [range(b, b + 1) for b in code]).items():
                table[c] = None if utf8 is None else utf8.decode("utf-8")
    return odd


# ---- The generated file --------------------------------------------------------


def runs(rows, step):
    """Rows {key: value} merged into runs (first key, last key, first
    value): keys one apart whose values step alike."""
    out = []
    for key, value in sorted(rows.items()):
        if out:
            first, last, start = out[-1]
            if key == last + 1 and step(start, key - first) == value:
                out[-1] = (first, key, start)
                continue
        out.append((key, key, value))
    return out


def code_int(code):
    return int.from_bytes(code, "big")


def mask(leads):
    """A set of bytes as four words of 64 bits, byte b at bit b % 64 of
    word b / 64."""
    words = [0, 0, 0, 0]
    for b in leads:
        words[b // 64] |= 1 << (b % 64)
    return "{%s}" % ", ".join("0x%X" % w for w in words)


def emit(pages):
    """The C++ source of the rows of every code page."""
    lines = [
        "// Generated by scripts/charset-fixes.py from a Firebird 3 server's answers; do not",
        "// edit. The codes on which iconv reads or writes a character otherwise than the",
        "// server, by code page (IBCCall.cpp includes this file; see TCodePageFixes there).",
        "",
    ]
    table = []
    for page, (names, iconv_name, scan, (dead, reads, writes)) in sorted(pages.items()):
        if not dead and not reads and not writes:
            continue
        read_rows = runs({code_int(c): ord(ch) for c, ch in reads.items()},
                         lambda v, d: v if v == 0xFFFD else v + d)
        write_rows = runs({ord(ch): 0 if code is None else code_int(code) for ch, code in writes.items()},
                          lambda v, d: 0 if v == 0 else v + d)
        lines.append("// %s: code page %d (%s), %d dead leads, %d read rows, %d write rows." % (
            ", ".join(names), page, iconv_name, len(dead), len(read_rows), len(write_rows)))
        for kind, rows in (("Read", read_rows), ("Write", write_rows)):
            if rows:
                lines.append("constexpr T%sFix k%ss%d[] = {" % (kind, kind, page))
                lines += ["    {0x%X, 0x%X, 0x%X}," % row for row in rows]
                lines.append("};")
        leads = {c[0] for c in reads}
        table.append("    {%d, TCharScan::%s, %s, %s, %s, %s}," % (
            page, SCANS[scan], mask(dead), mask(dead | leads), "kReads%d" % page if read_rows else "{}",
            "kWrites%d" % page if write_rows else "{}"))
        lines.append("")
    lines.append("constexpr TCodePageFixes kCodePageFixes[] = {")
    lines += table
    lines.append("};")
    return "\n".join(lines) + "\n"


SCANS = {"kNone": "None", "kSjis": "ShiftJis", "kEuc": "EucJp", "kDbcs": "DoubleByte", "kGb18030": "Gb18030"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--candidates", action="store_true", help="compare other iconv names; write nothing")
    args = parser.parse_args()
    sets, names = read_tables()
    pages = {}
    with Server() as server:
        for charset, page, scan in sets:
            name = names[page]
            table = server_table(server, charset, scan)
            written = server.writes(charset)
            beyond = beyond_bmp(server, charset, name, table, written) if scan == "kGb18030" else []
            if args.candidates:
                counts = []
                for other in [name] + [c for c in CANDIDATES.get(charset, []) if c != name]:
                    _, reads, writes = fixes(other, table, written, beyond)
                    counts.append("%s: %d read, %d write" % (other, len(reads), len(writes)))
                print("%-10s %s" % (charset, " | ".join(counts)), flush=True)
                continue
            rows = fixes(name, table, written, beyond)
            if page in pages and pages[page][3] != rows:
                sys.exit("code page %d: %s needs other rows than %s" % (page, charset, pages[page][0][0]))
            pages.setdefault(page, ([], name, scan, rows))[0].append(charset)
            print("%-10s %-12s %d dead, %d read, %d write" % (charset, name, *map(len, rows)), file=sys.stderr)
    if not args.candidates:
        with open(OUTPUT, "w", encoding="utf-8") as f:
            f.write(emit(pages))


if __name__ == "__main__":
    main()
