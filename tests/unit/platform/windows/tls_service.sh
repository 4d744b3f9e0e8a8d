#!/bin/sh
# The HTTPS service double for the WinHTTP client's tests under wine, started and stopped as
# CTest fixtures on the Linux side: `tls_service.sh start DIR` makes a throw-away certificate
# authority and a certificate for "localhost" in DIR, starts tools/service-double on a free
# loopback port (DIR/port, DIR/pid) with the answers the tests ask for, and waits for it;
# `tls_service.sh stop DIR` ends that process by its PID.
set -eu
action=$1 dir=$2
root=$(cd "$(dirname "$0")/../../../.." && pwd)
case "$action" in
stop)
  [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
  rm -f "$dir/pid"
  exit 0 ;;
start) ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
rm -rf "$dir"; mkdir -p "$dir"; cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
  -out server.pem 2>/dev/null
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "$port" > port
setsid /usr/bin/python3 "$root/tools/service-double/service_double.py" --listen "127.0.0.1:$port" \
  --cert server.pem --key server.key > service.log 2>&1 < /dev/null &
echo $! > pid
for _ in $(seq 100); do grep -q ready service.log 2>/dev/null && break; sleep 0.1; done
answer() {
  curl -sf --cacert ca.pem "https://localhost:$port/__control/answer" -d "$1" > /dev/null
}
answer '{"path": "/empty", "status": 204, "content_type": null}'
answer '{"path": "/manifest", "status": 200, "body": "{\"version\": \"1.3.4\"}", "content_type": "application/json", "methods": ["GET", "HEAD"]}'
answer "{\"path\": \"/moved\", \"status\": 302, \"headers\": {\"Location\": \"https://localhost:$port/manifest\"}}"
answer '{"path": "/slow", "status": 200, "body": "late", "delay": 5}'
printf '{"path": "/large", "status": 200, "body": "%s"}' "$(head -c 300000 /dev/zero | tr '\0' x)" > large.json
answer @large.json
