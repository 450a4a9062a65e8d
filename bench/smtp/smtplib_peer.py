#!/usr/bin/python3
"""The benchmark's peer: Python's smtplib sending the forwarding run's mail.

Reads commands from standard input, one a line: "send HOST PORT FILE" builds
the message with the email package (the same headers, the two body lines,
FILE as a base64 attachment), sends it with smtplib (HELO, MAIL FROM,
RCPT TO, DATA, QUIT) and answers "ok CPU" with the process's CPU seconds
for that mail.
"""
import os
import smtplib
import sys
import time
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formatdate

MAILBOX = "fax@example.com"


def send(host, port, path):
    msg = MIMEMultipart()
    msg["From"] = MAILBOX
    msg["Comments"] = "This is a test"
    msg["To"] = MAILBOX
    msg["Subject"] = "{Quorvantis}"
    msg["Date"] = formatdate(localtime=True)
    msg.attach(MIMEText("{FaxSender}=REMOTE\r\n{FaxDate}=12/19/2026 04:32 AM\r\n", "plain", "iso-8859-1"))
    with open(path, "rb") as f:
        part = MIMEApplication(f.read())
    name = os.path.basename(path)
    part.add_header("Content-Disposition", "attachment", filename=name)
    part.set_param("name", name)
    msg.attach(part)
    with smtplib.SMTP(host, port) as s:
        s.helo(MAILBOX)
        s.send_message(msg, MAILBOX, [MAILBOX])


def main():
    for line in sys.stdin:
        words = line.split()
        if len(words) != 4 or words[0] != "send":
            print("bad command", flush=True)
            continue
        start = time.process_time()
        send(words[1], int(words[2]), words[3])
        print("ok %.6f" % (time.process_time() - start), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
