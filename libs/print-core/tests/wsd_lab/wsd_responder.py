#!/usr/bin/python3
"""A scripted WS-Discovery device for the lab: answers Probes over UDP 3702 with a ProbeMatch
and WS-Transfer Gets over HTTP with a metadata reply. Logs every request it receives."""
import argparse
import http.server
import socket
import struct
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--address", required=True)
parser.add_argument("--http-port", type=int, default=5357)
parser.add_argument("--types", default="wsdp:Device wprt:PrintDeviceType wscn:ScanDeviceType")
parser.add_argument("--uuid", default="4509a320-00a0-008f-00b6-002507510eca")
parser.add_argument("--xaddrs", default="http://{address}:{port}/DeviceService/")
parser.add_argument("--metadata", default="")
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--log", required=True)
parser.add_argument("--body-bytes", type=int, default=-1, help="pad the metadata reply to this size")
parser.add_argument("--hang", action="store_true", help="accept requests and never answer")
parser.add_argument("--http-only", action="store_true")
parser.add_argument("--matches", type=int, default=1, help="answer with this many endpoints, ten per datagram")
args = parser.parse_args()

log_lock = threading.Lock()


def log(line):
    with log_lock, open(args.log, "a") as f:
        f.write(line.replace("\n", " ") + "\n")


xaddrs = args.xaddrs.format(address=args.address, port=args.http_port)
def probe_matches(xaddr_list):
    return (
    '<?xml version="1.0" encoding="utf-8"?>'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:addressing="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
    'xmlns:discovery="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
    'xmlns:devprof="http://schemas.xmlsoap.org/ws/2006/02/devprof" '
    'xmlns:print="http://schemas.microsoft.com/windows/2006/08/wdp/print" '
    'xmlns:scan="http://schemas.microsoft.com/windows/2006/08/wdp/scan">'
    "<SOAP-ENV:Header><addressing:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
    "</addressing:Action></SOAP-ENV:Header><SOAP-ENV:Body><discovery:ProbeMatches><discovery:ProbeMatch>"
    + "</discovery:ProbeMatch><discovery:ProbeMatch>".join(
        "<addressing:EndpointReference><addressing:Address>uuid:" + args.uuid + "</addressing:Address>"
        "</addressing:EndpointReference><discovery:Types>" + args.types + "</discovery:Types>"
        "<discovery:XAddrs>" + x + "</discovery:XAddrs><discovery:MetadataVersion>1</discovery:MetadataVersion>"
        for x in xaddr_list)
    + "</discovery:ProbeMatch></discovery:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>"
    ).encode()


if args.matches == 1:
    replies = [probe_matches([xaddrs])]
else:
    many = [xaddrs.rstrip("/") + "/endpoint-%d" % i for i in range(args.matches)]
    replies = [probe_matches(many[i:i + 10]) for i in range(0, len(many), 10)]

metadata = b""
if args.metadata:
    with open(args.metadata, "rb") as f:
        metadata = f.read()
if args.body_bytes >= 0:
    head = b"<r><FriendlyName>Padded</FriendlyName><pad>"
    tail = b"</pad></r>"
    metadata = head + b"x" * (args.body_bytes - len(head) - len(tail)) + tail


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        log("POST %s %s %s" % (self.path, self.headers.get("Content-Type"), body))
        if args.hang:
            threading.Event().wait(60)
            return
        payload = metadata if args.status == 200 else b"<fault/>"
        self.send_response(args.status)
        if args.status in (301, 302):
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Type", "application/soap+xml")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *a):
        pass


httpd = http.server.ThreadingHTTPServer((args.address, args.http_port), Handler)
httpd.daemon_threads = True
if args.http_only:
    print("ready", flush=True)
    httpd.serve_forever()
threading.Thread(target=httpd.serve_forever, daemon=True).start()

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("0.0.0.0", 3702))
udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
               struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(args.address)))
print("ready", flush=True)
while True:
    data, sender = udp.recvfrom(65536)
    text = data.decode("utf-8", "replace")
    if "/discovery/Probe<" not in text:
        continue
    log("PROBE %s %s" % (sender[0], text))
    for reply in replies:
        udp.sendto(reply, sender)
