#!/usr/bin/python3
"""Parses a message the test server stored, with Python's email package.

smtp_parse.py MESSAGE.eml OUTDIR writes OUTDIR/parsed.json:
  headers: [[name, value], ...] of the message, in order, as sent
  multipart: whether the message is multipart
  defects: the parser's defects, as texts
  parts: for each leaf part, in order: content_type, charset, filename,
         disposition, encoding (Content-Transfer-Encoding), and either
         text (a text part's decoded content, latin-1) or file (the name of
         the file in OUTDIR holding the decoded bytes)
"""
import email
import email.policy
import json
import os
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    result = {
        "headers": [[k, v] for k, v in msg.items()],
        "multipart": msg.is_multipart(),
        "defects": [],
        "parts": [],
    }
    for part in msg.walk():
        result["defects"] += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "filename": part.get_filename(),
            "disposition": part.get_content_disposition(),
            "encoding": part.get("Content-Transfer-Encoding"),
        }
        payload = part.get_payload(decode=True)
        if part.get_content_maintype() == "text":
            entry["text"] = payload.decode("latin-1")
        else:
            name = "part-%d.bin" % len(result["parts"])
            with open(os.path.join(out, name), "wb") as f:
                f.write(payload)
            entry["file"] = name
        result["parts"].append(entry)
    with open(os.path.join(out, "parsed.json"), "w") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
