#!/usr/bin/env python3
"""The real program under network floods: fire latency, memory and log volume.

Runs the given `norva` on the demo installation, once per flood, playing the
co-processor on a pty linked to <root>/dev/ttyUSB0. Once the loops are loaded
it sends the demo's first fire line every 0.5 s while one client floods for
12 s, and times each fire from its write on the port to its row in
archive3.db. Floods: none (baseline); Modbus TCP function 16 writes of 100
registers to an area with no device; TCP link text frames; TCP link file
requests from a client that never reads; TCP link uploads of 60 MB files;
1,000 distinct UDP requests from a configured peer, then 40 zone events;
Modbus clock writes (registers 901 to 906) back to back while another client
switches loop 1 off, with a stand-in "sudo" first on the program's PATH that
records each command and takes 0.7 s for "hwclock" (the machine's clock is
never touched), a row that also fails when the switch takes over 2 s to
show; a configured peer's 2,000 zone events a second with distinct zone
numbers, a real one every 2 s beside them; Modbus TCP function 16 "reset"
writes to 100 device registers of loop 2 (zone 2) while zone 1, set off by the
fires, counts its 30 s start delay down (this flood lasts 40 s, so the delay
ends inside it); beside that countdown, a configured peer's zone_reset
datagrams at 50 and 2,000 a second and its getData at 150 a second, Modbus
resets of a zone the installation does not have while the stand-in
co-processor reads the port at 115200 baud, and a client's "off" for zone 1's
extinguishing output taken 7 s before the delay ends while another client
floods resets (the last line for the output must be the start's "on"); 4 and
31 clients each writing one-register resets back to back while one more
client resets zone 2 (the longest time its reset was refused); Modbus TCP
function 16 writes that disable, then enable, the same 100 device registers
of loop 2 in turn for 40 s, each disable an archive row (a line after the
table gives the fire rows of the run still in the archive at its end, which
must be all).

Prints one table: fire latency p50/p99/max, fires over 1 s, rows missing, the
program's resident memory at the start and its growth (peak minus start), its
log lines during the flood, the zone events archived (for the stream of zone
events, the real ones), and for each end of zone 1's start delay the time from
its log line to the extinguishing "on" line on the port; what the client sent.
Exits 1 when a fire row came later than 1 s or not at all, an "on" line came
later than 1 s after its delay ended or not at all, the output's last line
was not the "on", the zone reset was refused for more than 1 s, the memory grew by 64 MB or
more, a zone event (a real one) is missing or the program died; the table is
printed in every case. A flood is stopped once the program passes 2 GB (its
row says so); past 4 GB the program is killed.

Runs in a network namespace of its own (the program listens on fixed ports),
re-executing itself under "unshare --net" when it is not already in one.

  tools/flood_figures.py build/rel/app/norva [--floods modbus,text] [--modbus-port N] [--seconds S]
"""

import argparse
import collections
import os
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
LOADED = "Конфигурация загружена: шлейфов 2,"
NETNS_ENV = "NORVA_FLOOD_NETNS"

FLOOD_SECONDS = 12.0
FIRE_PERIOD = 0.5
LATE_S = 1.0
GROWTH_LIMIT_MB = 64
SOFT_CAP_MB = 2048  # the flood is stopped
HARD_CAP_MB = 4096  # the program is killed
GRACE_S = 10.0  # rows that come later than this after the flood count as missing

TCP_LINK_PORT = 5555
UDP_PORT = 2283
PANEL_ADDRESS = "127.0.0.1"
PEER_ADDRESS = "127.0.0.12"  # panel 2's eth0 address in the demo database
PEER_NAME = "ppkp2"
PROJECT = "Демо-объект"
ZONE_EVENTS = 40
UPLOAD_BYTES = 60 * 1024 * 1024
ZONE_STREAM_RATE = 2000  # a second, each with a zone number of its own
REAL_ZONE_PERIOD = 2.0
FIRST_STREAM_ZONE = 1000  # the real ones count from 1

FLOODS = [
    ("none", "no flood (baseline)"),
    ("modbus", "Modbus FC16, 100 registers"),
    ("text", "5555 text frames"),
    ("requests", "5555 file requests, never read"),
    ("uploads", "5555 uploads of 60 MB"),
    ("udp", "UDP 1,000 requests + 40 zone events"),
    ("uasubs", "OPC UA 10 sessions x 10 subscriptions x 1,000 items, writes, no Publish"),
    ("clock", "Modbus clock writes, hwclock 0.7 s"),
    ("zones", "UDP 2,000 distinct zone events/s + a real one every 2 s"),
    ("reset", "Modbus FC16 resets of 100 devices, zone 1 counting down"),
    ("udpreset50", "UDP zone_reset 50/s, zone 1 counting down"),
    ("udpreset2000", "UDP zone_reset 2,000/s, zone 1 counting down"),
    ("getdata", "UDP getData 150/s, zone 1 counting down"),
    ("missingzone", "Modbus resets of a missing zone, port read at 115200 baud, zone 1 counting down"),
    ("order", "4 clients' one-register resets + another client's \"off\" for the module 7 s before expiry"),
    ("fair4", "4 clients flood one-register resets, another resets zone 2 each second"),
    ("fair31", "31 clients flood one-register resets, another resets zone 2 each second"),
    ("disable", "Modbus FC16 disable and enable of 100 devices in turn"),
]
# Floods during which zone 1 counts its start delay down and switches its
# extinguishing output on: they run longer than FLOOD_SECONDS (the delay is 30 s).
COUNTDOWN = ("reset", "udpreset50", "udpreset2000", "getdata", "missingzone", "order")
FLOOD_SECONDS_OF = dict({k: 40.0 for k in COUNTDOWN}, fair4=20.0, fair31=20.0)
# Long enough that the disables' rows pass the archive's 1,025 rows.
FLOOD_SECONDS_OF["disable"] = 40.0
PACED_BAUD = {"missingzone": 115200}  # the stand-in co-processor reads at this pace
MODULE_PREFIX = b"e100080203008C"  # zone 1's extinguishing output (МАУП, sub-channel 140)
MODULE_OFF_REGISTER = 1004  # loop 1, address 4
MODULE_OFF_VALUE = (140 << 7) | 2  # sub-channel 140, command "off"
OFF_AFTER_S = 24.0  # the delay starts with the second fire and runs 30 s
LINE_AGE_S = 30.0  # the send queue drops a line older than this
ZONE_RESET_REGISTER = 12002  # zone 2, "reset" (3)
MISSING_ZONE_REGISTER = 12099
# Zone 1's start delay ends, then its scenario switches the МАУП's output on
# (loop 1, address 4, sub-channel 140, command register "on").
EXPIRY_MARK = "Зона 1: задержка пуска истекла".encode()
ZONE_OUTPUT_ON = b"e100080203008C01\r"
LATE_REFUSAL_MS = 1000.0


def own_network():
    if os.environ.get(NETNS_ENV) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, **{NETNS_ENV: "1"})
    os.execvpe("unshare", ["unshare", "--net", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def demo_fire_line():
    with open(os.path.join(REPO, "tests/fixtures/coproc_demo.txt"), encoding="utf-8") as fh:
        for raw in fh:
            if raw.strip().startswith("e"):
                return raw.strip()
    raise SystemExit("flood_figures: no fire line in tests/fixtures/coproc_demo.txt")


# --------------------------------------------------------------------------
# OPC UA sessions that subscribe many monitored items, never Publish and
# change the values themselves with Write: the server queues what it samples.
# --------------------------------------------------------------------------

OPCUA_PORT = 4840
UA_SESSIONS = 10
UA_SUBSCRIPTIONS = 10
UA_ITEMS = 1000  # per subscription
UA_ITEMS_PER_REQUEST = 10
UA_NODE = 5566  # the demo's "Test integer"


def ua_string(b):
    return struct.pack("<i", -1) if b is None else struct.pack("<i", len(b)) + b


def ua_node(n):
    if n <= 255:
        return struct.pack("<BB", 0, n)
    if n <= 65535:
        return struct.pack("<BBH", 1, 0, n)
    return struct.pack("<BHI", 2, 0, n)


def ua_frame(kind, body):
    return kind + struct.pack("<I", 8 + len(body)) + body


class UaClient:
    """One secure channel (policy None) and one anonymous session."""

    def __init__(self, s):
        self.s = s
        self.buf = b""
        self.channel = 0
        self.token = 0
        self.request = 1

    def frame(self):
        while True:
            if len(self.buf) >= 8:
                size = struct.unpack_from("<I", self.buf, 4)[0]
                if len(self.buf) >= size:
                    f, self.buf = self.buf[:size], self.buf[size:]
                    return f
            part = self.s.recv(65536)
            if not part:
                raise ConnectionError("closed")
            self.buf += part

    def header(self, type_id):
        # typeId, authentication token, timestamp, handle, diagnostics, audit id, timeout, no additional header
        return (ua_node(type_id) + ua_node(self.token) + struct.pack("<qII", 0, self.request, 0) + ua_string(None)
                + struct.pack("<I", 10000) + b"\x00\x00\x00")

    def msg(self, type_id, body):
        self.request += 1
        return ua_frame(b"MSGF", struct.pack("<IIII", self.channel, 11, self.request + 1, self.request)
                        + self.header(type_id) + body)

    @staticmethod
    def answer(f):
        """The response's type id, service result and body."""
        pos = 24
        if f[pos] == 0:
            type_id, pos = f[pos + 1], pos + 2
        else:
            type_id, pos = struct.unpack_from("<H", f, pos + 2)[0], pos + 4
        result = struct.unpack_from("<I", f, pos + 12)[0]
        # timestamp, handle, result, no diagnostics, string table, no additional header
        return type_id, result, f[pos + 8 + 4 + 4 + 1 + 4 + 3:]

    def call(self, type_id, body):
        self.s.sendall(self.msg(type_id, body))
        return self.answer(self.frame())

    def open(self):
        url = b"opc.tcp://127.0.0.1:%d" % OPCUA_PORT
        self.s.sendall(ua_frame(b"HELF", struct.pack("<IIIII", 0, 65536, 65536, 0, 0) + ua_string(url)))
        self.frame()
        body = (struct.pack("<I", 0) + ua_string(b"http://opcfoundation.org/UA/SecurityPolicy#None")
                + ua_string(None) + ua_string(None) + struct.pack("<II", 1, 1) + self.header(446)
                + struct.pack("<IIII", 0, 0, 1, 0xFFFFFFFF) + struct.pack("<I", 600000))
        self.s.sendall(ua_frame(b"OPNF", body))
        self.channel = struct.unpack_from("<I", self.frame(), 8)[0]
        create = (ua_string(b"urn:flood") + ua_string(b"urn:flood") + b"\x02" + ua_string(b"flood")
                  + struct.pack("<I", 1) + ua_string(None) + ua_string(None) + struct.pack("<i", -1)
                  + ua_string(None) + ua_string(url) + ua_string(b"flood") + ua_string(b"n" * 32) + ua_string(None)
                  + struct.pack("<dI", 1200000.0, 0))
        type_id, _, body = self.call(461, create)
        if type_id != 464:
            raise ConnectionError("no session")
        self.token = body[1] if body[0] == 0 else struct.unpack_from("<H", body, 2)[0]
        anonymous = ua_string(b"Anonymous")
        activate = (ua_string(None) + ua_string(None) + struct.pack("<ii", -1, 0) + ua_node(321) + b"\x01"
                    + struct.pack("<I", len(anonymous)) + anonymous + ua_string(None) + ua_string(None))
        if self.call(467, activate)[0] != 470:
            raise ConnectionError("not activated")


def ua_items_body(subscription, first_handle):
    body = struct.pack("<IIi", subscription, 2, UA_ITEMS_PER_REQUEST)
    for i in range(UA_ITEMS_PER_REQUEST):
        # the node's Value, reporting, sampled each second, no filter, a queue of 1,000 discarding the oldest
        body += ua_node(UA_NODE) + struct.pack("<I", 13) + ua_string(None) + struct.pack("<H", 0) + ua_string(None)
        body += struct.pack("<IId", 2, first_handle + i, 1000.0) + b"\x00\x00\x00" + struct.pack("<IB", 1000, 1)
    return body


def ua_subscriber(connect, sent, lock, stop):
    s = connect(OPCUA_PORT)
    c = UaClient(s)
    c.open()
    value = 0

    def write():
        nonlocal value
        value += 1
        body = struct.pack("<i", 1) + ua_node(UA_NODE) + struct.pack("<I", 13) + ua_string(None)
        body += b"\x01\x06" + struct.pack("<i", value)
        type_id, result, answer = c.call(673, body)
        good = type_id == 676 and result == 0 and answer[4:8] == b"\x00\x00\x00\x00"
        with lock:
            sent["writes" if good else "refused writes"] += 1

    for _ in range(UA_SUBSCRIPTIONS):
        if stop.is_set():
            return
        type_id, _, body = c.call(787, struct.pack("<dIIIBB", 1000.0, 1200, 50, 0, 1, 0))
        if type_id != 790:
            with lock:
                sent["refused subscriptions"] += 1
            continue
        subscription = struct.unpack_from("<I", body)[0]
        count = UA_ITEMS // UA_ITEMS_PER_REQUEST
        s.sendall(b"".join(c.msg(751, ua_items_body(subscription, k * UA_ITEMS_PER_REQUEST)) for k in range(count)))
        for _ in range(count):
            _, _, body = c.answer(c.frame())
            n = struct.unpack_from("<i", body)[0] if len(body) >= 4 else 0
            good = sum(1 for k in range(n) if struct.unpack_from("<I", body, 4 + k * 23)[0] == 0)
            with lock:
                sent["items"] += good
                sent["refused items"] += n - good
        write()
    while not stop.is_set():
        write()


def ua_subscription_flood(connect, sent, ready):
    lock = threading.Lock()
    stop = threading.Event()
    errors = []

    def one():
        try:
            ua_subscriber(connect, sent, lock, stop)
        except (OSError, ConnectionError, struct.error) as e:
            with lock:
                errors.append(str(e))

    threads = [threading.Thread(target=one, daemon=True) for _ in range(UA_SESSIONS)]
    for t in threads:
        t.start()
    ready()
    try:
        signal.pause()
    finally:
        stop.set()
        for t in threads:
            t.join(5)
        if errors:
            sent["session errors"] += len(errors)


# --------------------------------------------------------------------------
# The flooding clients, each run as a child process so that its loop does not
# share an interpreter lock with the timing of the fires.
# --------------------------------------------------------------------------

class Stop(Exception):
    pass


def client_main(kind, modbus_port):
    sent = collections.Counter()

    def on_term(signum, frame):
        raise Stop()

    signal.signal(signal.SIGTERM, on_term)
    ready_said = [False]

    def ready():
        if not ready_said[0]:
            print("ready", flush=True)
            ready_said[0] = True

    def connect(port, rcvbuf=None):
        give_up = time.monotonic() + 10
        while time.monotonic() < give_up:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if rcvbuf:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            try:
                s.connect((PANEL_ADDRESS, port))
                sent["connections"] += 1
                return s
            except OSError:
                s.close()
                sent["refused connects"] += 1
                time.sleep(0.05)
        raise Stop()

    def read_exactly(s, n):
        data = b""
        while len(data) < n:
            part = s.recv(n - len(data))
            if not part:
                raise ConnectionError("closed")
            data += part
        return data

    def read_answer(s):
        """One Modbus answer whole, by its header's length: a refusal is 9 bytes, a write's echo 12."""
        head = read_exactly(s, 7)
        length = struct.unpack_from(">H", head, 4)[0]
        if length < 2:
            raise ConnectionError("answer of length %d" % length)
        return head + read_exactly(s, length - 1)

    def modbus_writes(body_of):
        # Write requests back to back, request k's body from body_of(k).
        k = 0
        while True:
            s = connect(modbus_port)
            ready()
            tid = 0
            try:
                while True:
                    tid = (tid + 1) & 0xFFFF
                    k += 1
                    body = body_of(k)
                    s.sendall(struct.pack(">HHH", tid, 0, len(body)) + body)
                    head = read_exactly(s, 8)
                    if head[7] & 0x80:
                        read_exactly(s, 1)
                        sent["refused"] += 1
                    else:
                        read_exactly(s, 4)
                        sent["written"] += 1
            except OSError:
                s.close()

    def modbus_one(s, tid, body):
        # One request and its answer: True when taken, False when refused.
        s.sendall(struct.pack(">HHH", tid & 0xFFFF, 0, len(body)) + body)
        head = read_exactly(s, 8)
        if head[7] & 0x80:
            read_exactly(s, 1)
            return False
        read_exactly(s, 4)
        return True

    def single(register, value):
        return struct.pack(">BBHH", 1, 6, register, value)

    def peer_socket():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((PEER_ADDRESS, 0))
        return s, "project=%s;adress=All;sender=%s;" % (PROJECT, PEER_NAME)

    def paced(rate, text_of):
        s, envelope = peer_socket()
        ready()
        start = time.monotonic()
        k = 0
        while True:
            # In steps of 10 ms, a step's share of the rate at once.
            due = start + k * 0.01
            time.sleep(max(0.0, due - time.monotonic()))
            while sent["datagrams"] < (k + 1) * rate / 100.0:
                s.sendto((envelope + text_of(sent["datagrams"])).encode(), (PANEL_ADDRESS, UDP_PORT))
                sent["datagrams"] += 1
            k += 1

    def background(target, *args):
        t = threading.Thread(target=lambda: guard(target, *args), daemon=True)
        t.start()
        return t

    def guard(target, *args):
        try:
            target(*args)
        except (OSError, Stop):
            pass

    lock = threading.Lock()

    def flooder(n):
        s = connect(modbus_port)
        tid = 0
        while True:
            tid += 1
            # Loop 2's devices 1 to 3 (zone 2), "reset" (3), one register each.
            taken = modbus_one(s, tid, single(2001 + n % 3, 3))
            with lock:
                sent["flood taken" if taken else "flood refused"] += 1

    try:
        if kind in ("udpreset50", "udpreset2000"):
            # Zone 2's reset (the neighbour resets a zone of its own view), each
            # datagram distinct so none is taken for a repeat.
            rate = 50 if kind == "udpreset50" else 2000
            paced(rate, lambda n: "request=zone_reset;zonenum=2;n=%d;" % n)
        elif kind == "getdata":
            # Loop 1's device 1, its "online" value: one request line each.
            paced(150, lambda n: "request=getData;shNum=1;adr=1;reg=1;n=%d;" % n)
        elif kind == "missingzone":
            body = single(MISSING_ZONE_REGISTER, 3)
            modbus_writes(lambda k: body)
        elif kind == "order":
            t_start = time.monotonic()

            def off_client():
                time.sleep(max(0.0, t_start + OFF_AFTER_S - time.monotonic()))
                s = connect(modbus_port)
                tid = 0
                while True:
                    tid += 1
                    if modbus_one(s, tid, single(MODULE_OFF_REGISTER, MODULE_OFF_VALUE)):
                        sent["off accepted after s"] = int(time.monotonic() - t_start)
                        return
                    sent["off refused"] += 1
                    time.sleep(0.05)

            # Resets that each queue a line: the remote backlog the "off" waits behind.
            for n in range(4):
                background(flooder, n)
            ready()
            background(off_client)
            signal.pause()
        elif kind in ("fair4", "fair31"):
            flooders = 4 if kind == "fair4" else 31

            longest = [0.0]

            def zone_client():
                # Each zone reset from a client of its own, one a second.
                s = connect(modbus_port)
                tid = 0
                refused_since = None
                while True:
                    tid += 1
                    taken = modbus_one(s, tid, single(ZONE_RESET_REGISTER, 3))
                    now = time.monotonic()
                    with lock:
                        sent["zone resets taken" if taken else "zone resets refused"] += 1
                    if taken:
                        if refused_since is not None:
                            longest[0] = max(longest[0], now - refused_since)
                        refused_since = None
                        s.close()
                        time.sleep(1.0)
                        s = connect(modbus_port)
                    else:
                        if refused_since is None:
                            refused_since = now
                        longest[0] = max(longest[0], now - refused_since)
                        time.sleep(0.02)
                    with lock:
                        sent["longest refusal ms"] = int(longest[0] * 1000)

            for n in range(flooders):
                background(flooder, n)
            time.sleep(0.5)
            ready()
            background(zone_client)
            signal.pause()
        elif kind in ("modbus", "reset"):
            count = 100
            if kind == "modbus":
                # Protocol address 1400 on: loop 0, offsets past 400, where no device is.
                body = struct.pack(">BBHHB", 1, 16, 1400, count, 2 * count) + struct.pack(">H", 1) * count
            else:
                # Protocol address 2000 on: loop 2's devices (zone 2), each told "reset" (3).
                body = struct.pack(">BBHHB", 1, 16, 2000, count, 2 * count) + struct.pack(">H", 3) * count
            modbus_writes(lambda k: body)
        elif kind == "disable":
            disable_client(modbus_writes)
        elif kind in ("text", "requests"):
            # Text frames; or file requests from a small receive buffer never read.
            frame, count, what, rcvbuf = {
                "text": (b"HDR1;2;hi", 7000, "frames", None),
                "requests": (b"HDR6;5;data1", 1000, "requests", 4096),
            }[kind]
            burst = frame * count
            while True:
                s = connect(TCP_LINK_PORT, rcvbuf=rcvbuf)
                ready()
                try:
                    while True:
                        s.sendall(burst)
                        sent[what] += count
                except OSError:
                    s.close()
        elif kind == "uploads":
            data = memoryview(bytes(range(256)) * (UPLOAD_BYTES // 256))
            k = 0
            while True:
                s = connect(TCP_LINK_PORT)
                ready()
                try:
                    while True:
                        s.sendall(b"HDR2;%d;/flood/up%d.bin" % (UPLOAD_BYTES, k % 4))
                        # The sender's pause ends the path, which has no end mark.
                        time.sleep(0.05)
                        for at in range(0, UPLOAD_BYTES, 1 << 20):
                            s.sendall(data[at:at + (1 << 20)])
                        k += 1
                        sent["uploads"] += 1
                except OSError:
                    s.close()
        elif kind == "udp":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((PEER_ADDRESS, 0))
            ready()
            envelope = "project=%s;adress=All;sender=%s;" % (PROJECT, PEER_NAME)
            for i in range(1000):
                s.sendto((envelope + "request=online;n=%d;" % i).encode(), (PANEL_ADDRESS, UDP_PORT))
                sent["requests"] += 1
            for z in range(100, 100 + ZONE_EVENTS):
                s.sendto((envelope + "request=zone_event;zonenum=%d;event_id=60;" % z).encode(),
                         (PANEL_ADDRESS, UDP_PORT))
                sent["zone events"] += 1
            s.close()
            signal.pause()
        elif kind == "uasubs":
            ua_subscription_flood(connect, sent, ready)
        elif kind == "clock":
            clock_client(connect, read_answer, modbus_writes, modbus_port, sent)
        elif kind == "zones":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((PEER_ADDRESS, 0))
            ready()
            envelope = "project=%s;adress=All;sender=%s;" % (PROJECT, PEER_NAME)
            zone_event = envelope + "request=zone_event;zonenum=%d;event_id=60;"
            start = time.monotonic()
            k = 0
            while True:
                # In steps of 10 ms, a step's share of the rate at once.
                due = start + k * 0.01
                time.sleep(max(0.0, due - time.monotonic()))
                for i in range(ZONE_STREAM_RATE // 100):
                    s.sendto((zone_event % (FIRST_STREAM_ZONE + sent["stream"])).encode(), (PANEL_ADDRESS, UDP_PORT))
                    sent["stream"] += 1
                if k % int(REAL_ZONE_PERIOD * 100) == 50:
                    sent["real"] += 1
                    s.sendto((zone_event % sent["real"]).encode(), (PANEL_ADDRESS, UDP_PORT))
                k += 1
    except Stop:
        pass
    print("sent " + ", ".join("%s %d" % (k, v) for k, v in sent.items()), flush=True)
    return 0


# --------------------------------------------------------------------------
# Clock writes with a slow hardware clock.
# --------------------------------------------------------------------------

CONTROL_VISIBLE_S = 2.0
STANDIN_SUDO = """#!/bin/sh
# Records the command and never runs it.
echo "$*" >> '%s'
if [ "$1" = hwclock ]; then sleep 0.7; fi
exit 0
"""


def make_standin_sudo(folder):
    """A "sudo" in `folder` for the program's PATH; answers the file it records to."""
    calls = os.path.join(folder, "sudo_calls")
    path = os.path.join(folder, "sudo")
    with open(path, "w") as fh:
        fh.write(STANDIN_SUDO % calls)
    os.chmod(path, 0o700)
    return calls


def clock_client(connect, read_answer, modbus_writes, modbus_port, sent):
    """Sets the clock again and again; a second connection switches loop 1 off
    after a second and reads register 10 until it shows the switch."""

    def switch_loop_one_off():
        time.sleep(1.0)
        s = connect(modbus_port)
        # An answer that never comes ends the row instead of holding it.
        s.settimeout(10 * CONTROL_VISIBLE_S)
        started = time.monotonic()
        tid = 0
        try:
            # A write that meets the panel at work is refused with an
            # exception: it is sent again, as a SCADA client does.
            while True:
                tid = (tid + 1) & 0xFFFF
                s.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 6, 10, 2))
                if not read_answer(s)[7] & 0x80:
                    break
                sent["control write refused"] += 1
                if time.monotonic() - started > 10 * CONTROL_VISIBLE_S:
                    return
                time.sleep(0.01)
            while time.monotonic() - started < 10 * CONTROL_VISIBLE_S:
                tid = (tid + 1) & 0xFFFF
                s.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 10, 1))
                answer = read_answer(s)
                if answer[7] & 0x80:
                    continue
                if struct.unpack_from(">H", answer, 9)[0] & 0x0200:
                    sent["control visible ms"] = int((time.monotonic() - started) * 1000)
                    return
        except OSError:
            sent["control connection lost"] += 1
        finally:
            s.close()

    threading.Thread(target=switch_loop_one_off, daemon=True).start()
    modbus_writes(lambda k: struct.pack(">BBHHB", 1, 16, 901, 6, 12) + struct.pack(">6H", k % 60, 20, 10, 18, 12, 2026))


def clock_verdict(r):
    import re
    found = re.search(r"control visible ms (\d+)", r.get("client", ""))
    if not found or int(found.group(1)) > CONTROL_VISIBLE_S * 1000:
        return ["control write"]
    return []


# --------------------------------------------------------------------------
# Disabling and enabling devices again and again: an archive row each.
# --------------------------------------------------------------------------

def disable_client(modbus_writes):
    # Protocol address 2000 on: loop 2's devices (zone 2, away from the fires'
    # zone 1), all told "disable" (4), then all "enable" (5), in turn.
    count = 100
    bodies = [struct.pack(">BBHHB", 1, 16, 2000, count, 2 * count) + struct.pack(">H", value) * count
              for value in (4, 5)]
    modbus_writes(lambda k: bodies[k % 2])


def kept_fire_rows(archive, fire_ids):
    """How many of the run's fire rows, each counted when it was seen, are in the archive still."""
    now = set(archive.rows(Archive.FIRE_IDS) or [])
    return len(fire_ids & now)


def archive_verdict(r):
    if "kept" in r and r["kept"] < r.get("fire_rows", 0):
        return ["fire rows pushed out"]
    return []


def kept_lines(results, titles):
    for r in results:
        if "kept" in r:
            print("%s: fire rows kept in the archive %d of %d (rows the run wrote %d)" % (
                titles[r["kind"]], r["kept"], r["fire_rows"], r["run_rows"]))


# --------------------------------------------------------------------------
# One run of the program.
# --------------------------------------------------------------------------

def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as fh:
            for line in fh:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


class Panel:
    """The program on a fresh demo installation, its pty and its output."""

    def __init__(self, norva, extra, kind=None):
        self.work = tempfile.mkdtemp(prefix="norva-flood-")
        self.sudo_calls = make_standin_sudo(self.work) if kind == "clock" else None
        demo = os.path.join(self.work, "demo")
        subprocess.run(["bash", os.path.join(REPO, "scripts/prepare_demo.sh"), demo], check=True, cwd=REPO,
                       stdout=subprocess.DEVNULL)
        self.root, self.app = os.path.join(demo, "root"), os.path.join(demo, "app")
        self.archive = os.path.join(self.app, "archive3.db")
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.symlink(os.ttyname(self.slave), os.path.join(self.root, "dev/ttyUSB0"))
        self.lines = 0
        self.expiries = []  # when zone 1's start delay was seen to end
        self.starts = []    # when the extinguishing "on" line was seen on the port
        self.module_last = None  # the last line for zone 1's extinguishing output
        self.baud = PACED_BAUD.get(kind)
        self.tail = collections.deque(maxlen=40)
        self.loaded = threading.Event()
        self.done = threading.Event()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop(NETNS_ENV, None)
        if self.sudo_calls:
            env["PATH"] = self.work + os.pathsep + env.get("PATH", "")
        self.proc = subprocess.Popen(
            [norva, "--root", self.root, "--app-dir", self.app, "-platform", "offscreen"] + extra,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
            pass_fds=(), close_fds=True)
        threading.Thread(target=self._read_output, daemon=True).start()
        threading.Thread(target=self._drain_port, daemon=True).start()

    def _read_output(self):
        fd = self.proc.stdout.fileno()
        pending = b""
        carry = b""
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            now = time.monotonic()
            self.expiries += [now] * (carry + chunk).count(EXPIRY_MARK)
            carry = chunk[-(len(EXPIRY_MARK) - 1):]
            self.lines += chunk.count(b"\n")
            # Only the last lines are kept whole; a flood may log millions.
            pending = (pending + chunk)[-8192:]
            parts = pending.split(b"\n")
            pending = parts.pop()
            for p in parts[-40:]:
                text = p.decode("utf-8", "replace")
                self.tail.append(text)
                if not self.loaded.is_set() and LOADED in text:
                    self.loaded.set()
        self.done.set()

    def _drain_port(self):
        # What the panel writes to the co-processor must not fill the pty.
        carry = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            seen = carry + chunk
            self.starts += [now] * seen.count(ZONE_OUTPUT_ON)
            at = seen.rfind(MODULE_PREFIX)
            while at >= 0:
                end = seen.find(b"\r", at)
                if end >= 0:
                    self.module_last = seen[at:end].decode("latin-1")
                    break
                at = seen.rfind(MODULE_PREFIX, 0, at)
            carry = seen[-64:]
            if self.baud:
                # A serial line of 10 bits a byte.
                time.sleep(len(chunk) * 10.0 / self.baud)

    def send(self, line):
        data = line.encode() + b"\r"
        while data:
            data = data[os.write(self.master, data):]

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.done.wait(5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.work, ignore_errors=True)


class Archive:
    """Counts rows of the program's archive while it writes it."""

    ZONES = ("SELECT COUNT(DISTINCT event_text) FROM event_msg WHERE event_text LIKE 'Пожар в зоне 1__ (ППКП %s)'"
             % PEER_NAME)

    # Rows, not a count: the archive keeps its last 1,025 rows, and a stream
    # of a neighbour's events pushes the older ones out while they are counted.
    FIRE_IDS = "SELECT event_id FROM event_msg WHERE event_text LIKE 'Пожар: %'"
    REAL_ZONES = ("SELECT DISTINCT event_text FROM event_msg WHERE event_text GLOB 'Пожар в зоне [0-9] (ППКП %s)' "
                  "OR event_text GLOB 'Пожар в зоне [0-9][0-9] (ППКП %s)'" % (PEER_NAME, PEER_NAME))

    def __init__(self, path):
        self.path = path
        self.db = None

    def count(self, sql):
        rows = self.rows(sql)
        return None if rows is None else rows[0]

    def rows(self, sql):
        """The first column of every row, None while the archive cannot be read."""
        for _ in range(2):
            try:
                if self.db is None:
                    self.db = sqlite3.connect("file:%s?mode=ro" % self.path, uri=True, timeout=5,
                                              isolation_level=None, check_same_thread=False)
                return [row[0] for row in self.db.execute(sql).fetchall()]
            except sqlite3.Error:
                if self.db is not None:
                    self.db.close()
                self.db = None
        return None


def percentile(values, p):
    if not values:
        return None
    ordered = sorted(values)
    rank = max(1, -(-p * len(ordered) // 100))  # nearest rank
    return ordered[min(rank, len(ordered)) - 1]


def run_flood(kind, norva, extra, modbus_port, fire_line):
    result = {"kind": kind, "notes": []}
    panel = Panel(norva, extra, kind)
    client = None
    try:
        if not panel.loaded.wait(90):
            result["notes"].append("loops not loaded: " + " | ".join(list(panel.tail)[-5:]))
            result["failed"] = True
            return result
        # Mains and reserve supply present, as the demo script starts.
        for line in ("sP0!0", "sP1!0"):
            panel.send(line)
        archive = Archive(panel.archive)
        time.sleep(1.0)  # the start's own rows and writes settle
        # Each fire row counted once it was seen, though the archive drop it later.
        fire_ids = set()
        real_zones = set()

        def fires_seen():
            ids = archive.rows(Archive.FIRE_IDS)
            if ids is None:
                return None
            fire_ids.update(ids)
            if kind == "zones":
                real_zones.update(archive.rows(Archive.REAL_ZONES) or [])
            return len(fire_ids)

        base = None
        for _ in range(100):
            base = fires_seen()
            if base is not None:
                break
            time.sleep(0.05)
        base = base or 0
        base_ids = set(fire_ids)
        first_row = (archive.rows("SELECT COALESCE(MAX(event_id), 0) FROM event_msg") or [0])[0]
        pid = panel.proc.pid
        start_rss = rss_mb(pid) or 0.0
        peak = [start_rss]
        stop_sampling = threading.Event()

        if kind != "none":
            client = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--client", kind,
                                       "--client-port", str(modbus_port)],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            said = client.stdout.readline().strip()
            if said != "ready":
                result["notes"].append("client: " + said)

        def stop_client(note=None):
            nonlocal client
            if client is None:
                return
            if note:
                result["notes"].append(note)
            client.send_signal(signal.SIGTERM)
            try:
                out, _ = client.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                client.kill()
                out, _ = client.communicate()
            result["client"] = " ".join(out.split())
            client = None

        capped = threading.Event()
        t0 = time.monotonic()
        lines0 = panel.lines

        def sample():
            while not stop_sampling.is_set():
                now = rss_mb(pid)
                if now is None:
                    return
                peak[0] = max(peak[0], now)
                if now >= HARD_CAP_MB and panel.alive():
                    panel.proc.kill()
                    result["notes"].append("program killed at %.0f MB after %.1f s" % (now, time.monotonic() - t0))
                    return
                if now >= SOFT_CAP_MB and not capped.is_set():
                    capped.set()
                stop_sampling.wait(0.02)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        # Fire k's row is the k-th new fire row; its time is when a poll first sees it.
        flood_seconds = FLOOD_SECONDS_OF.get(kind, FLOOD_SECONDS)
        fires = int(round(flood_seconds / FIRE_PERIOD))
        sent_at = []
        seen_at = []

        def poll_until(deadline, want):
            while time.monotonic() < deadline:
                n = fires_seen()
                now = time.monotonic()
                if n is not None:
                    while len(seen_at) < min(n - base, len(sent_at)):
                        seen_at.append(now)
                if len(seen_at) >= want:
                    return True
                if capped.is_set() and client is not None:
                    stop_client("flood stopped at %.1f s: the program passed %d MB" % (now - t0, SOFT_CAP_MB))
                time.sleep(0.005)
            return False

        for k in range(fires):
            due = t0 + k * FIRE_PERIOD
            poll_until(due, fires + 1)
            if not panel.alive():
                break
            sent_at.append(time.monotonic())
            panel.send(fire_line)
        poll_until(t0 + flood_seconds, fires + 1)
        stop_client()
        lines_during = panel.lines - lines0
        poll_until(time.monotonic() + GRACE_S, len(sent_at))
        if kind == "udp":
            result["zones"] = archive.count(Archive.ZONES) or 0
        if panel.sudo_calls:
            try:
                with open(panel.sudo_calls) as fh:
                    sets = sum(1 for line in fh if line.startswith("hwclock"))
            except OSError:
                sets = 0
            result["notes"].append("clock sets run %d" % sets)
        if kind == "zones":
            sent_real = int((result.get("client", "").split("real ")[1:] or ["0"])[0].split(",")[0].split()[0])
            fires_seen()
            result["zones"] = len(real_zones)
            result["zones_sent"] = sent_real
        if kind == "order":
            # A line the queue still holds leaves within its age limit (30 s).
            time.sleep(LINE_AGE_S + 2)
            result["module_last"] = panel.module_last
            result["notes"].append("last line for the module: %s" % panel.module_last)
        if kind in ("fair4", "fair31"):
            got = result.get("client", "").split("longest refusal ms ")
            result["refusal_ms"] = float(got[1].split(",")[0]) if len(got) > 1 else None
        if kind in COUNTDOWN:
            # The n-th "on" line answers the n-th end of the delay; a line still
            # missing after the grace time counts as never sent.
            expiries, starts = list(panel.expiries), list(panel.starts)
            result["on_delays"] = [(on - end) * 1000.0 for end, on in zip(expiries, starts)]
            result["on_missing"] = max(0, len(expiries) - len(starts))
            if not expiries:
                result["notes"].append("zone 1's start delay never ended")
        if kind == "disable":
            fires_seen()
            run_ids = fire_ids - base_ids
            result["fire_rows"] = len(sent_at)
            result["kept"] = kept_fire_rows(archive, run_ids)
            last_row = (archive.rows("SELECT COALESCE(MAX(event_id), 0) FROM event_msg") or [0])[0]
            result["run_rows"] = last_row - first_row
        stop_sampling.set()
        sampler.join()

        latencies = [(seen - sent) * 1000.0 for seen, sent in zip(seen_at, sent_at)]
        result.update(
            fires=fires, sent=len(sent_at), latencies=latencies, missing=fires - len(latencies),
            start_rss=start_rss, growth=peak[0] - start_rss, lines=lines_during)
        if not panel.alive() and "program killed" not in " ".join(result["notes"]):
            result["notes"].append("program ended (code %s): %s" % (panel.proc.returncode,
                                                                   " | ".join(list(panel.tail)[-3:])))
            result["failed"] = True
        return result
    finally:
        if client is not None:
            client.kill()
            client.wait()
        panel.stop()


def verdict(r):
    why = []
    if r.get("failed"):
        why.append("program")
    lat = r.get("latencies", [])
    if any(x > LATE_S * 1000 for x in lat):
        why.append("late")
    if r.get("missing", 0):
        why.append("missing")
    if r.get("growth", 0) >= GROWTH_LIMIT_MB:
        why.append("memory")
    if r["kind"] == "udp" and r.get("zones", 0) < ZONE_EVENTS:
        why.append("zone events")
    if r["kind"] == "zones" and (r.get("zones_sent", 0) == 0 or r.get("zones", 0) < r["zones_sent"]):
        why.append("real zone events")
    if r["kind"] == "order":
        if "off accepted" not in r.get("client", ""):
            why.append("off refused")
        elif r.get("module_last") != ZONE_OUTPUT_ON.decode().strip():
            why.append("order")
    if r["kind"] in ("fair4", "fair31") and (r.get("refusal_ms") is None or r["refusal_ms"] > LATE_REFUSAL_MS):
        why.append("refused")
    if r["kind"] in COUNTDOWN:
        if r.get("on_missing", 0) or not r.get("on_delays"):
            why.append("start lost")
        if any(x > LATE_S * 1000 for x in r.get("on_delays", [])):
            why.append("start late")
    if any("stopped" in n or "killed" in n for n in r["notes"]):
        why.append("capped")
    if r["kind"] == "clock":
        why += clock_verdict(r)
    why += archive_verdict(r)
    return why


def on_column(r):
    if "on_delays" not in r:
        return "-"
    shown = ["%.0f" % x for x in r["on_delays"]] + ["never"] * r.get("on_missing", 0)
    return " ".join(shown) if shown else "no expiry"


def table(results, titles):
    head = ["flood", "fires", "p50 ms", "p99 ms", "max ms", "over 1 s", "missing", "RSS start MB",
            "RSS growth MB", "log lines", "zone events", "\"on\" after expiry ms", "zone reset refused ms", "result"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    fmt = lambda v: "-" if v is None else "%.0f" % v
    for r in results:
        lat = r.get("latencies", [])
        why = verdict(r)
        row = [titles[r["kind"]], str(r.get("fires", "-")), fmt(percentile(lat, 50)), fmt(percentile(lat, 99)),
               fmt(max(lat) if lat else None), str(sum(1 for x in lat if x > LATE_S * 1000)),
               str(r.get("missing", "-")), fmt(r.get("start_rss")), "%+.1f" % r["growth"] if "growth" in r else "-",
               str(r.get("lines", "-")), "%d/%d" % (r["zones"], r.get("zones_sent", ZONE_EVENTS)) if "zones" in r else "-",
               on_column(r), fmt(r.get("refusal_ms")) if "refusal_ms" in r else "-",
               "FAIL (" + ", ".join(why) + ")" if why else "ok"]
        print("| " + " | ".join(row) + " |")
    for r in results:
        extra = ([r["client"]] if r.get("client") else []) + r["notes"]
        if extra:
            print("%s: %s" % (titles[r["kind"]], "; ".join(extra)))


def main():
    global FLOOD_SECONDS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("norva", nargs="?", help="the program to run")
    ap.add_argument("--floods", default=",".join(k for k, _ in FLOODS),
                    help="which floods, in order (default all: %(default)s)")
    ap.add_argument("--modbus-port", type=int, default=0,
                    help="passed to the program as --modbus-port= (a test-hook build); default: the ini's 1502")
    ap.add_argument("--seconds", type=float, default=0,
                    help="every flood's length, s, for a quick run of the tool (default: %.0f, longer where a flood "
                    "needs it)" % FLOOD_SECONDS)
    ap.add_argument("--client", help=argparse.SUPPRESS)
    ap.add_argument("--client-port", type=int, default=1502, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.client:
        return client_main(args.client, args.client_port)
    if not args.norva:
        ap.error("the program to run is missing")
    norva = os.path.abspath(args.norva)
    titles = dict(FLOODS)
    kinds = [k.strip() for k in args.floods.split(",") if k.strip()]
    unknown = [k for k in kinds if k not in titles]
    if unknown:
        ap.error("unknown floods: " + ", ".join(unknown))
    own_network()
    if args.seconds > 0:
        FLOOD_SECONDS = args.seconds
        FLOOD_SECONDS_OF.clear()

    extra = ["--modbus-port=%d" % args.modbus_port] if args.modbus_port else []
    modbus_port = args.modbus_port or 1502
    fire_line = demo_fire_line()
    print("program %s, fire line %s every %.1f s for %.0f s per flood (%s)" % (
        norva, fire_line, FIRE_PERIOD, FLOOD_SECONDS,
        ", ".join("%s %.0f s" % (k, v) for k, v in FLOOD_SECONDS_OF.items())), flush=True)
    results = []
    for kind in kinds:
        r = run_flood(kind, norva, extra, modbus_port, fire_line)
        results.append(r)
        print("  %s: %s" % (titles[kind], "done" if not verdict(r) else ", ".join(verdict(r))), flush=True)
    table(results, titles)
    kept_lines(results, titles)
    return 1 if any(verdict(r) for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
