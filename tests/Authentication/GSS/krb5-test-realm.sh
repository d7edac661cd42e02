#!/usr/bin/env bash
# A throw-away MIT Kerberos realm on loopback for the GSS tests and benchmarks.
#
#   eval "$(krb5-test-realm.sh up DIR)"    # starts a KDC, prints the exports
#   krb5-test-realm.sh down DIR            # stops it and removes DIR
#
# The realm has a user (password and keytab) and a service principal that may
# ask for tickets on a user's behalf (S4U2self with a forwardable ticket), its
# keys in a keytab. The same KDC serves a second realm that the first trusts
# directly (cross-realm), with the same service name in it, its keys in the
# same keytab: a service of a foreign realm that the user's tickets reach.
# Nothing outside DIR is written; no root is needed.
set -euo pipefail
cmd=${1:?up|down}; dir=${2:?state dir}
REALM=${REALM:-TEST.LOCAL}; SERVICE=${SERVICE:-host/localhost}
FOREIGN_REALM=${FOREIGN_REALM:-EVIL.EXAMPLE}
CLIENT=${CLIENT:-alice}; CLIENT_PW=${CLIENT_PW:-alice-pw-1}
PATH=$PATH:/usr/sbin:/sbin

port_free() { ! ss -Htan "sport = :$1" | grep -q . && ! ss -Huan "sport = :$1" | grep -q .; }

case $cmd in
up)
  for tool in kdb5_util kadmin.local krb5kdc kinit ss; do
    command -v "$tool" >/dev/null || { echo "krb5-test-realm: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
  port=
  for _ in $(seq 1 50); do
    p=$(( 20000 + RANDOM % 40000 ))
    if port_free "$p"; then port=$p; break; fi
  done
  [[ -n $port ]] || { echo "krb5-test-realm: no free port" >&2; exit 1; }
  cat > "$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $REALM
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
  forwardable = true
  default_ccache_name = FILE:$dir/ccache
  default_keytab_name = FILE:$dir/service.keytab
[realms]
  $REALM = {
    kdc = 127.0.0.1:$port
  }
  $FOREIGN_REALM = {
    kdc = 127.0.0.1:$port
  }
[capaths]
  $REALM = {
    $FOREIGN_REALM = .
  }
[domain_realm]
  localhost = $REALM
[plugins]
  # No ~/.k5identity: nothing of the real home directory is read.
  ccselect = {
    disable = k5identity
  }
CONF
  cat > "$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port
[realms]
  $REALM = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    max_life = 1h
    max_renewable_life = 1h
    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
  }
  $FOREIGN_REALM = {
    database_name = $dir/principal-foreign
    key_stash_file = $dir/stash-foreign
    acl_file = $dir/kadm5.acl
    max_life = 1h
    max_renewable_life = 1h
    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
  }
[logging]
  kdc = FILE:$dir/kdc.log
  admin_server = FILE:$dir/kadmin.log
CONF
  : > "$dir/kadm5.acl"
  export KRB5_CONFIG="$dir/krb5.conf" KRB5_KDC_PROFILE="$dir/kdc.conf"
  {
    kdb5_util create -s -r "$REALM" -P "master-$RANDOM$RANDOM"
    kadmin.local -r "$REALM" -q "addprinc -pw $CLIENT_PW $CLIENT"
    kadmin.local -r "$REALM" -q "addprinc -randkey +ok_to_auth_as_delegate $SERVICE"
    kadmin.local -r "$REALM" -q "ktadd -k $dir/service.keytab $SERVICE"
    kadmin.local -r "$REALM" -q "ktadd -norandkey -k $dir/client.keytab $CLIENT"
    # The cross-realm key: the same principal and password in both realms.
    cross="cross-$RANDOM$RANDOM"
    kdb5_util create -s -r "$FOREIGN_REALM" -P "master-$RANDOM$RANDOM"
    kadmin.local -r "$REALM" -q "addprinc -pw $cross krbtgt/$FOREIGN_REALM@$REALM"
    kadmin.local -r "$FOREIGN_REALM" -q "addprinc -pw $cross krbtgt/$FOREIGN_REALM@$REALM"
    kadmin.local -r "$FOREIGN_REALM" -q "addprinc -randkey $SERVICE@$FOREIGN_REALM"
    kadmin.local -r "$FOREIGN_REALM" -q "ktadd -k $dir/service.keytab $SERVICE@$FOREIGN_REALM"
  } >"$dir/setup.log" 2>&1 || { cat "$dir/setup.log" >&2; exit 1; }
  # setsid: the KDC is no child of a test's process group. It must be our KDC
  # that answers on the port: another one that took the port since it was
  # chosen makes ours exit, and the realm is set up again on a new port.
  # Ready means listening; the deadline only catches a KDC that hangs, far
  # beyond its start on a busy machine.
  start_kdc() {
    krb5kdc_pid=
    setsid krb5kdc -n -r "$REALM" -r "$FOREIGN_REALM" >>"$dir/kdc.stdout" 2>&1 </dev/null &
    krb5kdc_pid=$!
    echo $krb5kdc_pid > "$dir/kdc.pid"
    local deadline=$((SECONDS + 300))
    while ((SECONDS < deadline)); do
      kill -0 "$krb5kdc_pid" 2>/dev/null || return 1
      if ss -Htlnp "sport = :$port" 2>/dev/null | grep -q "pid=$krb5kdc_pid,"; then return 0; fi
      sleep 0.05
    done
    return 1
  }
  up=0
  for attempt in 1 2 3; do
    if start_kdc; then up=1; break; fi
    kill "$krb5kdc_pid" 2>/dev/null || true
    [[ $attempt == 3 ]] && break
    for _ in $(seq 1 50); do
      p=$(( 20000 + RANDOM % 40000 ))
      if port_free "$p"; then sed -i "s/:$port\b/:$p/g" "$dir/krb5.conf" "$dir/kdc.conf"; port=$p; break; fi
    done
  done
  [[ $up == 1 ]] || { cat "$dir/kdc.stdout" "$dir/kdc.log" >&2 2>/dev/null; exit 1; }
  echo "export KRB5_CONFIG='$dir/krb5.conf' KRB5_KDC_PROFILE='$dir/kdc.conf'"
  echo "export KRB5CCNAME='FILE:$dir/ccache' KRB5_KTNAME='FILE:$dir/service.keytab'"
  echo "export KRB5_CLIENT_KTNAME='FILE:$dir/client.keytab' KRB5RCACHEDIR='$dir'"
  echo "export KRB_TEST_DIR='$dir' KRB_TEST_REALM='$REALM' KRB_TEST_PORT=$port KRB_TEST_SERVICE='$SERVICE'"
  echo "export KRB_TEST_CLIENT='$CLIENT' KRB_TEST_CLIENT_PW='$CLIENT_PW' KRB_TEST_FOREIGN_REALM='$FOREIGN_REALM'" ;;
down)
  if [[ -f $dir/kdc.pid ]]; then
    pid=$(cat "$dir/kdc.pid"); kill "$pid" 2>/dev/null || true
    # Gone before its folder goes; a zombie awaiting its reaping counts as
    # gone. One that ignores the request for minutes is killed.
    deadline=$((SECONDS + 120))
    while st=$(ps -o stat= -p "$pid" 2>/dev/null) && [[ $st != Z* ]]; do
      if ((SECONDS >= deadline)); then kill -KILL "$pid" 2>/dev/null || true; break; fi
      sleep 0.05
    done
  fi
  rm -rf "$dir" ;;
*) echo "usage: $0 up|down DIR" >&2; exit 2 ;;
esac
