#!/usr/bin/env bash
# Runs the system on this machine: builds what is missing, prepares a demo
# working folder under build/default/demo, starts the stand-in central and
# audit servers and `zavserver -verbose` in the foreground. Ctrl-C stops all
# three.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/default

client=$build/tools/protectorclient/protectorclient
auditserver=$build/tools/auditserver/zavauditserver
if [[ ! -x $build/zavserver || ! -x $build/tools/vornserver/vornserver || ! -f $build/keyplugins/keyinternal.plm ||
      ! -x $client || ! -x $auditserver ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "${ZAV_JOBS:-6}" --target zavserver vornserver keyinternal protectorclient \
    zavauditserver
fi

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/work" "$demo/vorn/keys" "$demo/vorn/files/tokenelements" "$demo/tls" "$demo/audit"
chmod -R go-rwx "$demo"
umask 077

vorn=$build/tools/vornserver/vornserver
"$vorn" certs "$demo/tls" >/dev/null
head -c 32 /dev/urandom > "$demo/vorn/keys/K1.key"
echo K1 > "$demo/vorn/keys/current"
cp tests/system/samplepolicy.json "$demo/vorn/files/policy.json"
printf '{"keyuid":"K1","zavserver_files":{"timestamp":%s,"file":[{"name":"policy.json","uid":"u1"}]}}' \
  "$(date +%s)" > "$demo/vorn/files/index"
cp "$build/keyplugins/keyinternal.plm" "$demo/work/"

pids=()
# The daemon first: its last metering report still reaches the stand-in.
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop INT TERM EXIT

"$vorn" serve --data "$demo/vorn" --cert "$demo/tls/server.pem" --key "$demo/tls/server.key" \
  --log "$demo/vorn-requests.log" > "$demo/vorn.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $demo/vorn.out ]] && break
  sleep 0.1
done
read -r _ vornport vorncontrol < "$demo/vorn.out"

"$auditserver" --ready-file "$demo/audit/ready" --store "$demo/audit/records" > "$demo/audit.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $demo/audit/ready ]] && break
  sleep 0.1
done
read -r _ auditport < "$demo/audit/ready"
# A loopback port free a moment ago for the protector listener.
apport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat > "$demo/work/zavserver.cfg" <<CFG
[application]
communicationid = 0

[logging]
level = CONFIG

[policymanagement]
url = https://localhost:$vornport/
cafile = $demo/tls/ca.pem
certfile = $demo/tls/client.pem
certkeyfile = $demo/tls/client.key

[applicationprotector]
listener = tcp, $apport

[audit]
url = http://127.0.0.1:$auditport/audit
eventpollinterval = 5
CFG

"$build/zavserver" -verbose -dir "$demo/work" > >(tee "$demo/zavserver.out") 2>&1 &
pids=("$!" "${pids[@]}")

for _ in $(seq 600); do
  if grep -q "Policy INFO successfully published" "$demo/zavserver.out" 2>/dev/null; then
    cat <<INFO

== zavserver is running (working folder $demo/work)
   central server stand-in: https://localhost:$vornport/  (control http://127.0.0.1:$vorncontrol/control/log)
   protector listener: 127.0.0.1:$apport (tcp); no TLS listener and no admin port in this demo
   sample policy: users alice, bob, carol; data elements DE_AES (AES-256-CBC), DE_3DES (3DES-CBC),
                  DE_FF1 (FF1 over digits)
   try: $client --port $apport --user alice --dataelement DE_FF1 protect 4111111111111111
        $client --port $apport --user alice --dataelement DE_FF1 unprotect <hex printed above>
   audit server stand-in: http://127.0.0.1:$auditport/audit  (records: curl -s http://127.0.0.1:$auditport/control/elements)
   deployment status and metering: curl -s http://127.0.0.1:$vorncontrol/control/log
   stop: Ctrl-C

INFO
    break
  fi
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
wait "${pids[0]}" || true
