# shellcheck shell=bash
# An hpt node for the tests and the toss benchmark; sourced by
# tests/integration/hpt_test.sh and tools/bench_toss.sh.

# find_hpt BUILD_DIR: the hpt to run (MIVRA_HPT, BUILD_DIR/hpt/bin/hpt, or
# hpt on PATH), printed; returns 1 without one.
find_hpt() {
  local candidate
  for candidate in "${MIVRA_HPT:-}" "$1/hpt/bin/hpt" "$(command -v hpt 2>/dev/null || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# hpt_node_config DIR SYSOP AKAS LINKS AREAS: a fidoconfig for a node whose
# inbound, outbound, logs, dupe history and message bases all live under
# DIR; prints its path. AKAS: the node's addresses, the first the main one.
# LINKS: ADDR[=PKTPWD] of every sender, each linked to every area, none
# exported to. AREAS: TAG=FORMAT (Jam, Squish or Msg), dupes checked.
# Netmail, bad and dupe areas are *.MSG directories. Creates the directories it names.
hpt_node_config() {
  local dir=$1 sysop=$2 link area tag format linked=() aka
  local -n akas_=$3 links_=$4 areas_=$5
  mkdir -p "$dir"/{in,insecure,local,out,tmpin,tmpout,log,dupes,msg}
  for link in "${links_[@]}"; do linked+=("${link%%=*}"); done
  {
    echo "Name Test node"
    echo "SysOp $sysop"
    for aka in "${akas_[@]}"; do echo "Address $aka"; done
    echo "Inbound $dir/insecure"
    echo "ProtInbound $dir/in"
    echo "LocalInbound $dir/local"
    echo "Outbound $dir/out"
    echo "TempInbound $dir/tmpin"
    echo "TempOutbound $dir/tmpout"
    echo "LogFileDir $dir/log"
    echo "LogLevels 1-9"
    echo "DupeHistoryDir $dir/dupes"
    echo "MsgBaseDir $dir/msg"
    echo "EchoTossLog $dir/log/echotoss.log"
    # hpt would put its own TID line in every message it stores.
    echo "DisableTID yes"
    echo "DisablePID yes"
    for link in "${links_[@]}"; do
      echo "Link ${link%%=*}"
      echo "Aka ${link%%=*}"
      echo "OurAka ${akas_[0]}"
      if [[ $link == *=* ]]; then echo "PktPwd ${link#*=}"; fi
      echo "Export off"
    done
    echo "NetmailArea NETMAIL $dir/msg/NETMAIL -b Msg"
    echo "BadArea BAD $dir/msg/BAD -b Msg"
    echo "DupeArea DUPES $dir/msg/DUPES -b Msg"
    # Dupe checking on, as nodes run it.
    echo "EchoAreaDefaults -dupeCheck move -dupeHistory 14"
    for area in "${areas_[@]}"; do
      tag=${area%%=*} format=${area#*=}
      echo "EchoArea $tag $dir/msg/$tag -b $format ${linked[*]}"
    done
  } >"$dir/fidoconfig"
  echo "$dir/fidoconfig"
}
