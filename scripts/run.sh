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
zavcerts=$build/tools/zavcerts/zavcerts
zavadmin=$build/tools/adminclient/zavadmin
if [[ ! -x $build/zavserver || ! -x $build/tools/vornserver/vornserver || ! -f $build/keyplugins/keyinternal.plm ||
      ! -x $client || ! -x $auditserver || ! -x $zavcerts || ! -x $zavadmin ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "${ZAV_JOBS:-6}" --target zavserver vornserver keyinternal protectorclient \
    zavauditserver zavcerts zavadmin
fi

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/work" "$demo/vorn/keys" "$demo/vorn/files/tokenelements" "$demo/tls" "$demo/audit" "$demo/listener"
chmod -R go-rwx "$demo"
umask 077

vorn=$build/tools/vornserver/vornserver
"$vorn" certs "$demo/tls" >/dev/null
# The TLS listener's certificates and keys, in the daemon's own format.
"$zavcerts" "$demo/listener" >/dev/null
# The administrator's login file; the admin client reads it with -c.
"$zavcerts" credentials "$demo/work/admin.cred" --user admin >/dev/null
head -c 32 /dev/urandom > "$demo/vorn/keys/K1.key"
echo K1 > "$demo/vorn/keys/current"
cp tests/system/samplepolicy.json "$demo/vorn/files/policy.json"
# The token file of the policy's token element DE_TOKEN (a fresh codebook).
"$vorn" tokenfile "$demo/vorn/files/tokenelements/TE_NUMERIC" --name TE_NUMERIC
printf '{"keyuid":"K1","zavserver_files":{"timestamp":%s,"file":[{"name":"policy.json","uid":"u1"},%s]}}' \
  "$(date +%s)" '{"name":"tokenelements/TE_NUMERIC","uid":"t1"}' > "$demo/vorn/files/index"
cp "$build/keyplugins/keyinternal.plm" "$demo/work/"

pids=()
# Ctrl-C reaches the whole foreground group: the stand-ins run in sessions
# of their own so that only this script stops them, after the daemon, whose
# last metering and audit records must still reach them.
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop INT TERM EXIT

setsid "$vorn" serve --data "$demo/vorn" --cert "$demo/tls/server.pem" --key "$demo/tls/server.key" \
  --log "$demo/vorn-requests.log" > "$demo/vorn.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $demo/vorn.out ]] && break
  sleep 0.1
done
read -r _ vornport vorncontrol < "$demo/vorn.out"

setsid "$auditserver" --ready-file "$demo/audit/ready" --store "$demo/audit/records" > "$demo/audit.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $demo/audit/ready ]] && break
  sleep 0.1
done
read -r _ auditport < "$demo/audit/ready"
# Loopback ports free a moment ago for the protector listeners.
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
apport=$(freeport)
tlsport=$(freeport)
adminport=$(freeport)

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

[listeners]
tls = ssl, $tlsport, wq

[security]
certuserpasswordfile = $demo/listener/certcredentials.bin

[ssl]
server = 2
cacertificate = $demo/listener/ca.der
servercertificate = $demo/listener/server.der
servercertificatekey = $demo/listener/server.key

[audit]
url = http://127.0.0.1:$auditport/audit
eventpollinterval = 5

[administration]
listener = tcp, $adminport

[keys]
keycredentialfile = $demo/work/admin.cred
CFG

# The copy of the output ignores Ctrl-C, so the daemon can log its stop.
"$build/zavserver" -verbose -dir "$demo/work" > >(trap '' INT; exec tee "$demo/zavserver.out") 2>&1 &
pids=("$!" "${pids[@]}")

for _ in $(seq 600); do
  if grep -q "Policy INFO successfully published" "$demo/zavserver.out" 2>/dev/null; then
    cat <<INFO

== zavserver is running (working folder $demo/work)
   central server stand-in: https://localhost:$vornport/  (control http://127.0.0.1:$vorncontrol/control/log)
   protector listeners: 127.0.0.1:$apport (tcp), 127.0.0.1:$tlsport (TLS, client certificate required)
   admin port: 127.0.0.1:$adminport (login file $demo/work/admin.cred)
   sample policy: users alice, bob, carol; data elements DE_AES (AES-256-CBC), DE_3DES (3DES-CBC),
                  DE_FF1 (FF1 over digits), DE_TOKEN (numeric tokens, token file TE_NUMERIC)
   try: $client --port $apport --user alice --dataelement DE_FF1 protect 4111111111111111
        $client --port $apport --user alice --dataelement DE_FF1 unprotect <hex printed above>
        $client --port $apport --user alice --dataelement DE_TOKEN protect 4111111111111111
   over TLS: $client --port $tlsport --tls --host localhost --ca $demo/listener/ca.der \\
               --cert $demo/listener/client.der --key $demo/listener/client.key \\
               --key-credentials $demo/listener/certcredentials.bin --user alice --dataelement DE_AES protect hello
   admin: $zavadmin -p $adminport -c $demo/work/admin.cred -e 'print(getdataelements())'
          (also getcounters(), getpolicyusers(), getpolicyinfoheader(); help() lists them)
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
