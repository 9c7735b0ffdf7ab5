#!/usr/bin/env python3
"""An RFC 3161 time-stamp server for tests, on a free port of 127.0.0.1.

    tsa_server.py CONFIG KEY CERT

Prints its port on the first line, then answers every POSTed time-stamp
query with the reply of `openssl ts -reply` (CONFIG's default TSA section,
signed with KEY and CERT), until it is stopped.
"""
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG, KEY, CERT = sys.argv[1:4]


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as folder:
            query_file = os.path.join(folder, "query.tsq")
            reply_file = os.path.join(folder, "reply.tsr")
            with open(query_file, "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", query_file,
                                   "-inkey", KEY, "-signer", CERT, "-out", reply_file],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr)
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_file, "rb") as source:
                reply = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_port, flush=True)
server.serve_forever()
