#!/usr/bin/python3
"""SMTP server for the client's tests and benchmark, on aiosmtpd.

Listens on 127.0.0.1 and a free port and prints "port N" on standard output
once it accepts connections. With --store DIR it keeps, for connection K
(from 1), everything the client sent as DIR/conn-K.raw (written as it is
read), and for message N (from 1) its content as DIR/N.eml and its envelope
as DIR/N.json; without it, messages are discarded.

--rule STAGE=ACTION (repeatable) changes what the first connection gets at
STAGE (greeting, helo, mail, rcpt, data, eod for the end of data, quit):
ACTION is a reply code (answered with "CODE test failure"), "close" (the
server closes the connection), "silent" (the server stops answering) or
"multi" (the stage goes on as usual, its reply sent as three lines).
Later connections are served normally, so a test can show that the client
works again after the failure.

--line-limit N raises the longest command and message line the server
takes (aiosmtpd's defaults: 512 and 1001 octets), for addresses and header
lines longer than those.

--size-limit N makes the server refuse, after the end of its data, a
message of more than N octets with "552 Error: Too much mail data" (the
connection stays open for the next message); by default there is no limit.
"""
import argparse
import asyncio
import collections
import json
import os
import sys

from aiosmtpd.smtp import SMTP

STAGES = ("greeting", "helo", "mail", "rcpt", "data", "eod", "quit")


class Handler:
    def __init__(self, store):
        self.store = store
        self.messages = 0

    async def handle_DATA(self, server, session, envelope):
        handled = await server.apply_rule("eod")
        if handled is not None:
            return handled
        self.messages += 1
        if self.store:
            base = os.path.join(self.store, str(self.messages))
            with open(base + ".eml.part", "wb") as f:
                f.write(envelope.original_content)
            os.rename(base + ".eml.part", base + ".eml")
            with open(base + ".json", "w") as f:
                json.dump({"helo": session.host_name, "mail_from": envelope.mail_from,
                           "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 OK"


class RecordingReader:
    """The session's stream reader, copying every byte read into a file."""

    def __init__(self, reader, sink):
        self._reader = reader
        self._sink = sink

    def __getattr__(self, name):
        return getattr(self._reader, name)

    def _keep(self, data):
        if data:
            self._sink.write(data)
        return data

    async def readuntil(self, separator=b"\n"):
        return self._keep(await self._reader.readuntil(separator))

    async def readline(self):
        return self._keep(await self._reader.readline())

    async def read(self, n=-1):
        return self._keep(await self._reader.read(n))


class TestSMTP(SMTP):
    connections = 0
    rules = {}
    store = None

    def _client_connected_cb(self, reader, writer):
        TestSMTP.connections += 1
        self.number = TestSMTP.connections
        self.greeted = False
        if self.store:
            sink = open(os.path.join(self.store, "conn-%d.raw" % self.number), "wb", buffering=0)
            reader = RecordingReader(reader, sink)
        super()._client_connected_cb(reader, writer)

    async def apply_rule(self, stage):
        """None when the stage goes on as usual; else the reply to give."""
        action = self.rules.get(stage) if self.number == 1 else None
        if action is None:
            return None
        if action == "multi":
            self.multi_next = True
            return None
        if action == "close":
            self.transport.close()
            await asyncio.sleep(3600)
        if action == "silent":
            await asyncio.sleep(3600)
        return "%s test failure" % action

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            reply = await self.apply_rule("greeting")
            if reply is not None:
                status = reply
        if getattr(self, "multi_next", False):
            self.multi_next = False
            code, text = status[:3], status[4:]
            status = "%s-%s\r\n%s-and more\r\n%s %s" % (code, text, code, code, text)
        await super().push(status)

    async def _ruled(self, stage, command, arg):
        reply = await self.apply_rule(stage)
        if reply is not None:
            await self.push(reply)
            return
        await command(arg)

    async def smtp_HELO(self, arg):
        await self._ruled("helo", super().smtp_HELO, arg)

    async def smtp_MAIL(self, arg):
        await self._ruled("mail", super().smtp_MAIL, arg)

    async def smtp_RCPT(self, arg):
        await self._ruled("rcpt", super().smtp_RCPT, arg)

    async def smtp_DATA(self, arg):
        await self._ruled("data", super().smtp_DATA, arg)

    async def smtp_QUIT(self, arg):
        await self._ruled("quit", super().smtp_QUIT, arg)


def parse_rule(text):
    stage, _, action = text.partition("=")
    if stage not in STAGES or not (action in ("close", "silent", "multi") or action.isdigit()):
        raise argparse.ArgumentTypeError("bad rule %r" % text)
    return stage, action


async def serve(args):
    TestSMTP.rules = dict(args.rule)
    if args.line_limit > 0:
        TestSMTP.command_size_limit = args.line_limit
        TestSMTP.command_size_limits = collections.defaultdict(lambda: args.line_limit)
        TestSMTP.line_length_limit = args.line_limit
    TestSMTP.store = args.store
    handler = Handler(args.store)
    loop = asyncio.get_running_loop()
    size_limit = args.size_limit if args.size_limit > 0 else None
    server = await loop.create_server(
        lambda: TestSMTP(handler, hostname="zylo-test-server", data_size_limit=size_limit),
        "127.0.0.1", 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--store")
    parser.add_argument("--rule", type=parse_rule, action="append", default=[])
    parser.add_argument("--line-limit", type=int, default=0)
    parser.add_argument("--size-limit", type=int, default=0)
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
