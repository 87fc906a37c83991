#!/bin/sh
# inetd's door: the telnet connection is standard input and output, and the door is its
# telnet server. In /etc/inetd.conf, on loopback only:
#   127.0.0.1:2323 stream tcp nowait bbs /bbs/doors/barterama/telnet-door.sh telnet-door.sh
cd /bbs/doors/barterama || exit 1
BRTR_COM1=telnet:0 exec barterama door.cfg
