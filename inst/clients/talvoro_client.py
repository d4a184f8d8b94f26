#!/usr/bin/env python3
"""A dependency-free client of the talvoro real-time prediction service.

The service (started in R with talvoro_serve()) takes batches of
observations as text and answers one single-precision prediction per
accepted observation.  Every message is a 2-byte big-endian length and a
body; the server acknowledges the header with one byte and answers the body
with one reply byte.  Right after the open command, the next header is the
batch size itself.  Results come back as 8 bytes: the observation's
sequence number and its prediction as a float, both big-endian.

    from talvoro_client import TalvoroClient
    with TalvoroClient("127.0.0.1", 8765) as client:
        print(client.predict([[0.1, 0.2, 0.3], [1.0, 2.0, 3.0]]))

As in R, a timeout or wait of 0 (or None, or infinity) waits without limit.

Command line:
    talvoro_client.py HOST PORT --csv rows.csv   predict the rows of a CSV file:
        its first line (the header) is skipped and the columns are read in
        order, as the forest's covariates in their order (write the file from
        R with all 17 digits, write.csv(format(as.data.frame(x), digits = 17),
        row.names = FALSE, quote = FALSE): write.csv(x) keeps 15, and a value
        rounded across a split point goes down the other side); empty fields
        and NA are missing values; refused rows print NA, and their count
        goes to standard error
    talvoro_client.py HOST PORT --status         print the connection state
    talvoro_client.py HOST PORT --shutdown       stop the service
    talvoro_client.py HOST PORT --self-test [--fields P] [--expect-sum]
        exercises the protocol against a running service with P values per
        observation; --expect-sum also checks each prediction against the
        row's sum (the test service of the C++ suite predicts that way).
"""

import argparse
import csv
import math
import numbers
import socket
import struct
import sys
import time
import warnings

STATUS, OPEN, COUNT, CLOSE, DISCONNECT, SHUTDOWN, NEXT, EMPTY_LINE = 2, 3, 4, 5, 6, 7, 8, 10
IDLE, OPENED, RECEIVING, QUEUED, PREDICTING, READY, FETCHING = 33, 34, 35, 36, 37, 38, 40
STATE_NAMES = {IDLE: "idle", OPENED: "batch opened", RECEIVING: "receiving", QUEUED: "queued",
               PREDICTING: "predicting", READY: "ready", FETCHING: "fetching"}
MAX_BATCH = 65535
CHUNK = 500


class ServiceError(RuntimeError):
    pass


def _command(byte):
    return bytes((0, 1, byte))


def _message(body):
    return struct.pack(">H", len(body)) + body


def _row_text(row):
    """One observation as text; always ends in a comma, since a one-byte
    body would be read as a command.  Missing values (None, NaN) go as NA,
    which the server refuses, so the row comes back as None.  An empty row
    gives no text: it goes as an empty line."""
    if len(row) == 0:
        return b""
    parts = []
    for value in row:
        number = None if value is None else float(value)
        # Any NaN is missing, whatever it came as ("nan", Decimal("NaN")).
        if number is None or math.isnan(number):
            parts.append("NA")
        else:
            parts.append(repr(number))
    return (",".join(parts) + ",").encode("ascii")


def _no_limit(seconds):
    return seconds is None or seconds == 0 or math.isinf(seconds)


def _check_seconds(seconds, name):
    """A number of seconds, 0 or more, or None; checked before anything is
    sent (NaN would wait for ever)."""
    ok = seconds is None or (isinstance(seconds, numbers.Real) and not isinstance(seconds, bool)
                             and not math.isnan(seconds) and seconds >= 0)
    if not ok:
        raise ValueError("'%s' must be a number of seconds, 0 or more" % name)


def _check_port(port):
    # An int past 65535 would be taken modulo 65536: another service.
    ok = isinstance(port, numbers.Integral) and not isinstance(port, bool) and 1 <= port <= 65535
    if not ok:
        raise ValueError("'port' must be a whole number from 1 to 65535")


class TalvoroClient:
    def __init__(self, host="127.0.0.1", port=8765, timeout=60.0):
        _check_port(port)
        _check_seconds(timeout, "timeout")
        self.refused_rows = 0
        self.too_long_rows = 0
        self.sock = None
        # A socket time-out of 0 would make the socket non-blocking.
        self.sock = socket.create_connection(
            (host, port), timeout=None if _no_limit(timeout) else timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _link(self):
        if self.sock is None:
            raise ServiceError("the client is closed")
        return self.sock

    def _drop(self):
        """Closes a connection whose exchange broke off half way: client and
        service would no longer agree on where a message starts."""
        if self.sock is not None:
            try:
                self.sock.close()
            finally:
                self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- bytes --------------------------------------------------------------
    def _read(self, n):
        out = bytearray()
        sock = self._link()
        while len(out) < n:
            got = sock.recv(n - len(out))
            if not got:
                raise ServiceError("the service closed the connection")
            out.extend(got)
        return bytes(out)

    def _send_read(self, data, n):
        self._link().sendall(data)
        return self._read(n)

    def ask(self, byte):
        """Sends a one-byte command and returns its reply byte."""
        try:
            ack, reply = self._send_read(_command(byte), 2)
        except BaseException:
            self._drop()
            raise
        if ack != 1:
            self._drop()
            raise ServiceError("the service refused the header")
        return reply

    # -- the protocol ---------------------------------------------------------
    def status(self):
        return self.ask(STATUS)

    def predict(self, rows, wait=60.0):
        """Predictions for rows (sequences of numbers), None where the
        service refused a row; refused_rows and too_long_rows count them
        (rows whose text is longer than one message, 65535 bytes, go as
        empty lines, which the service refuses), and a warning says so."""
        _check_seconds(wait, "wait")
        rows = [list(r) for r in rows]
        out = []
        self.too_long_rows = 0
        for first in range(0, len(rows), MAX_BATCH):
            out.extend(self._batch(rows[first:first + MAX_BATCH], wait))
        self.refused_rows = sum(1 for value in out if value is None)
        if self.refused_rows > 0:
            long_part = ("" if self.too_long_rows == 0 else
                         "; %d of them too long to send (more than 65535 bytes of text)"
                         % self.too_long_rows)
            warnings.warn("talvoro: the service refused %d of %d rows, whose predictions are "
                          "None%s" % (self.refused_rows, len(out), long_part), stacklevel=2)
        return out

    def _batch(self, rows, wait):
        m = len(rows)
        if m == 0:
            return []
        # Every row is turned into text before the batch is opened, so that
        # a row that cannot be read leaves the connection as it was.
        bodies = [_row_text(row) for row in rows]
        self.too_long_rows += sum(1 for body in bodies if len(body) > 65535)
        try:
            return self._exchange(bodies, wait)
        except BaseException:
            # An error, a time-out or an interrupt half way through leaves
            # the stream out of step: the connection is closed.
            self._drop()
            raise

    def _exchange(self, bodies, wait):
        m = len(bodies)
        opened = self._send_read(_command(OPEN) + struct.pack(">H", m), 3)
        if opened != bytes((1, OPENED, RECEIVING)):
            raise ServiceError("the service did not open a batch: %r" % (opened,))
        for first in range(0, m, CHUNK):
            part = bodies[first:first + CHUNK]
            data = bytearray()
            for body in part:
                empty = len(body) == 0 or len(body) > 65535
                data += _command(EMPTY_LINE) if empty else _message(body)
            replies = self._send_read(bytes(data), 2 * len(part))
            if any(replies[k] != 1 for k in range(0, len(replies), 2)):
                raise ServiceError("the service lost track of the batch")
        if self._send_read(_command(CLOSE), 2)[1] != QUEUED:
            raise ServiceError("the service did not close the batch")
        accepted = self._await(wait)
        out = [None] * m
        for first in range(0, accepted, CHUNK):
            k = min(CHUNK, accepted - first)
            replies = self._send_read(_command(NEXT) * k, 10 * k)
            for j in range(k):
                ack, state, sequence, value = struct.unpack_from(">BBIf", replies, 10 * j)
                if state != FETCHING:
                    raise ServiceError("the service sent no result")
                out[sequence - 1] = value
        return out

    def _await(self, wait):
        limited = not _no_limit(wait)
        deadline = time.monotonic() + (wait if limited else 0.0)
        pause = 0.00005
        while True:
            _, state, _, count_reply = self._send_read(_command(STATUS) + _command(COUNT), 4)
            if count_reply == READY:
                return struct.unpack(">H", self._read(2))[0]
            if state not in (QUEUED, PREDICTING):
                raise ServiceError("the batch was lost (state %d)" % state)
            if limited and time.monotonic() > deadline:
                raise ServiceError("no predictions within %g seconds" % wait)
            # A batch being predicted is ready within one batch's time.
            if state == PREDICTING:
                pause = 0.00005
            time.sleep(pause)
            pause = min(0.001, pause * 2)

    def shutdown(self):
        reply = self.ask(SHUTDOWN)
        self._drop()
        return reply == 1

    def close(self):
        if self.sock is None:
            return
        try:
            if self.status() == IDLE:
                self.ask(DISCONNECT)
        except (OSError, ServiceError):
            pass
        self._drop()


# -- self-test ----------------------------------------------------------------
def self_test(host, port, fields, expect_sum):
    failures = []

    def check(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failures.append(what)

    with TalvoroClient(host, port, timeout=10) as client:
        check(client.status() == IDLE, "a new connection is idle")
        check(client.ask(COUNT) == 0, "a count without a ready batch is refused")
        check(client.ask(99) == 0, "an unknown command is refused")

        ack = client._send_read(_command(OPEN) + struct.pack(">H", 0), 3)
        check(ack == bytes((1, OPENED, 0)), "a batch of size 0 is refused")
        check(client.status() == IDLE, "after a refused batch the connection is idle")

        rows = [[k + j / 10.0 for j in range(fields)] for k in range(1, 8)]
        rows[2] = [None] * fields
        rows[3] = []
        rows[5] = rows[5] + [99.0]
        refused = (2, 3, 5)
        predictions = client.predict(rows)
        check(len(predictions) == len(rows), "one prediction per row")
        check(all(predictions[k] is None for k in refused),
              "refused and empty rows come back as None")
        kept = [p for k, p in enumerate(predictions) if k not in refused]
        check(all(p is not None for p in kept), "every accepted row has a prediction")
        if expect_sum:
            sums = [struct.unpack(">f", struct.pack(">f", sum(r)))[0]
                    for k, r in enumerate(rows) if k not in refused]
            check(kept == sums, "predictions are the row sums in single precision, in row order")
        check(client.status() == IDLE, "after the last result the connection is idle again")

        try:
            client.predict([[1.0] * (fields - 1) + ["x"]])
            check(False, "a row that is no numbers is refused by the client")
        except ValueError:
            check(client.status() == IDLE, "a row that is no numbers leaves the connection idle")

        many = [[float(k)] * fields for k in range(1200)]
        second = client.predict(many)
        check(len(second) == 1200 and all(p is not None for p in second),
              "a second, larger batch on the same connection")

    with TalvoroClient(host, port, timeout=0) as unlimited:
        check(unlimited.predict([[1.0] * fields], wait=0)[0] is not None,
              "a time-out and a wait of 0 wait without limit")

    print("self-test %s" % ("passed" if not failures else "FAILED (%d)" % len(failures)))
    return 0 if not failures else 1


def main(argv=None):
    parser = argparse.ArgumentParser(description="Client of the talvoro prediction service.")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--csv", help="predict the rows of this CSV file (header line skipped)")
    parser.add_argument("--status", action="store_true")
    parser.add_argument("--shutdown", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--fields", type=int, default=3)
    parser.add_argument("--expect-sum", action="store_true")
    args = parser.parse_args(argv)
    if not 1 <= args.port <= 65535:
        parser.error("the port must be a whole number from 1 to 65535")

    try:
        if args.self_test:
            return self_test(args.host, args.port, args.fields, args.expect_sum)
        rows = _read_csv(args.csv) if args.csv else None
        try:
            client = TalvoroClient(args.host, args.port)
        except OSError as error:
            raise ServiceError("cannot connect to %s:%d (%s)"
                               % (args.host, args.port, error.strerror or error))
        with client:
            if args.status:
                state = client.status()
                print("%d %s" % (state, STATE_NAMES.get(state, "unknown")))
            if rows is not None:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    predictions = client.predict(rows)
                for value in predictions:
                    print("NA" if value is None else repr(value))
                if client.refused_rows > 0:
                    print("talvoro: the service refused %d of %d rows (printed as NA)%s"
                          % (client.refused_rows, len(predictions),
                             "" if client.too_long_rows == 0 else
                             "; %d of them too long to send" % client.too_long_rows),
                          file=sys.stderr)
            if args.shutdown:
                client.shutdown()
    except KeyboardInterrupt:
        print("talvoro: interrupted", file=sys.stderr)
        return 130
    except (OSError, ServiceError, ValueError) as error:
        # As the R client says it: one line, not a traceback.
        what = str(error)
        if isinstance(error, OSError) and error.strerror:
            what = error.strerror if error.filename is None else "%s: %s" % (error.filename,
                                                                              error.strerror)
        print("talvoro: %s" % what, file=sys.stderr)
        return 1
    return 0


def _read_csv(path):
    """The rows of a CSV file after its header line, by position."""
    rows = []
    with open(path, newline="") as handle:
        reader = csv.reader(handle)
        next(reader, None)
        for line, fields in enumerate(reader, start=2):
            row = []
            for value in fields:
                if value.strip() in ("", "NA"):
                    row.append(None)
                    continue
                try:
                    row.append(float(value))
                except ValueError:
                    raise ValueError("line %d of %s: %r is not a number" % (line, path, value))
            rows.append(row)
    return rows


if __name__ == "__main__":
    sys.exit(main())
