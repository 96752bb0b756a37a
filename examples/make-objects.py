#!/usr/bin/env python3
"""Writes examples/objects.xml: routers, their interfaces, links between them and users.

The output is deterministic, so running it again gives the committed file.
Usage: make-objects.py [OUTPUT]   (default: objects.xml next to this script)
"""
import os
import sys
from xml.sax.saxutils import escape, quoteattr

SITES = ["Amsterdam", "Berlin", "Copenhagen", "Dublin", "Edinburgh", "Frankfurt", "Geneva",
         "Helsinki", "Istanbul", "Kraków", "Lisbon", "Madrid", "Milan", "Oslo", "Paris"]
VENDORS = [("Northbridge", ["NB-4800", "NB-7200"]), ("Kestrel Networks", ["K9", "K12 Core"]),
           ("Ostrava Systems", ["OS-340", "OS-560"])]
INTERFACES = [("eth0", "10G"), ("eth1", "10G"), ("eth2", "1G"), ("eth3", "1G"), ("mgmt0", "100M")]
USERS = [("alice", "Alice Moreau", "admin"), ("bob", "Bob Lindqvist", "operator"),
         ("carol", "Carol Nowak", "operator"), ("dave", "Dave O'Connor", "viewer"),
         ("erin", "Erin Schäfer", "auditor"), ("frank", "Frank Adeyemi", "operator"),
         ("grace", "Grace Hopkins", "admin"), ("heidi", "Heidi Virtanen", "viewer"),
         ("ivan", "Ivan Petrov", "operator"), ("judy", "Judy Chen", "viewer"),
         ("mallory", "Mallory Quinn", "viewer"), ("niaj", "Niaj Brown", "operator"),
         ("olivia", "Olivia Rossi", "auditor"), ("peggy", "Peggy Dubois", "operator"),
         ("rupert", "Rupert Hale", "viewer"), ("sybil", "Sybil Garcia", "operator"),
         ("trent", "Trent Walker & Sons", "admin"), ("victor", "Victor Ilić", "viewer"),
         ("walter", "Walter Kim", "operator"), ("zoe", "Zoë <Zed> Martin", "viewer")]
ROUTERS = 30
LINKS = 90


def obj(class_name, ident, fields):
    parts = ["<object class=%s>" % quoteattr(class_name),
             "<meta name=\"class\">%s</meta>" % escape(class_name),
             "<meta name=\"id\">%s</meta>" % escape(ident)]
    parts += ["<field name=%s>%s</field>" % (quoteattr(n), escape(v)) for n, v in fields]
    parts.append("</object>")
    return "".join(parts)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "objects.xml")
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<objects>"]
    interfaces = []
    for r in range(1, ROUTERS + 1):
        router = "router-%02d" % r
        site = SITES[(r - 1) % len(SITES)]
        vendor, models = VENDORS[(r - 1) % len(VENDORS)]
        lines.append(obj("Router", router, [
            ("name", "%s-%s-%d" % ("core" if r <= 10 else "edge", site.lower()[:3], r)),
            ("vendor", vendor), ("model", models[r % len(models)]),
            ("location", "%s, rack %d" % (site, 1 + r % 8)),
            ("address", "10.%d.0.1" % r)]))
        for i, (name, speed) in enumerate(INTERFACES):
            ident = "if-%s-%s" % (router, name)
            interfaces.append(ident)
            lines.append(obj("Interface", ident, [
                ("router", router), ("name", name), ("speed", speed),
                ("status", "down" if (r + i) % 7 == 0 else "up"),
                ("address", "10.%d.%d.1/24" % (r, i + 1))]))
    # Links join data interfaces (eth0 to eth3) of different routers.
    data = [i for i in interfaces if "-mgmt" not in i]
    for n in range(1, LINKS + 1):
        a = data[(n * 7) % len(data)]
        b = data[(n * 7 + 13 + 4 * (n % 5)) % len(data)]
        if a.split("-eth")[0] == b.split("-eth")[0]:
            b = data[(n * 7 + 29) % len(data)]
        bandwidth = "10G" if a.endswith(("eth0", "eth1")) and b.endswith(("eth0", "eth1")) else "1G"
        lines.append(obj("Link", "link-%04d" % n, [("from", a), ("to", b), ("bandwidth", bandwidth)]))
    for login, name, role in USERS:
        lines.append(obj("User", "user-" + login, [
            ("login", login), ("name", name), ("role", role), ("email", login + "@example.net")]))
    lines.append("</objects>")
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
