#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own and runs them. The download benchmark
# needs one HTTP server that both sides share: nginx from Debian (installed when missing, without
# starting its system service), started here on a free loopback port with a generated
# configuration in a temporary folder that is removed at the end. Extra arguments go to the
# benchmark programs (for example --runs 7 --sets 4000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  # Debian starts the system service on installation unless a policy forbids it; the benchmark
  # runs its own server, so forbid it for this installation only.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends nginx
  if [ "$made_policy" = 1 ]; then "${sudo[@]}" rm -f "$policy"; fi
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_BENCH=ON >/dev/null
targets=()
for src in bench/*.cpp; do
  targets+=("qm_bench_$(basename "${src%.cpp}")")
done
cmake --build build-bench --target "${targets[@]}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench.XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# The server's workers may run as another user: they must be able to read the served folder.
chmod 755 "$tmp"
mkdir -p "$tmp/www" "$tmp/work" "$tmp/nginx"

# A free loopback port, then the server on it.
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 40000))
  if [ -z "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then break; fi
done
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
  }
}
EOF
"$NGINX" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 1 100); do
  if ! kill -0 "$nginx_pid" 2>/dev/null; then
    cat "$tmp/nginx/error.log" >&2
    exit 1
  fi
  if curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$port/"; then break; fi
  sleep 0.1
done

df -h "$tmp" | tail -1
for t in "${targets[@]}"; do
  echo "== $t"
  if [ "$t" = qm_bench_asset_install ]; then
    "build-bench/bench/$t" --base "http://127.0.0.1:$port" --root "$tmp/www" --work "$tmp/work" "$@"
  else
    "build-bench/bench/$t" "$@"
  fi
done
