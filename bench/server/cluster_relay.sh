#!/usr/bin/env bash
# Room-event relay through a cluster's balancer against one, two and three nodes at the same load
# per node: prints deliveries per second and p99 delivery latency for each, and how the deliveries
# of each size compare with one node's.
#
#   bench/server/cluster_relay.sh [BUILD_DIR]     (default: build/ci)
#
# Starts, all on loopback and all gone at the end: one PostgreSQL (the nodes share their records:
# a player signs in through the balancer on any node and connects, with that token, to any
# other), one nats-server, the nodes, and one HAProxy in front that routes `node=<address>` to that
# node and anything else to the node with the fewest connections. The load generator signs its
# players in and connects through the balancer; a room request that lands on a node not holding the
# room is sent on to the room's node, as the game's are, so each room's seats end up on its node.
#
# Cores (taskset lists; each node gets one core of NODE_CPUS in turn):
#   NODE_CPUS=11,12,13  HAPROXY_CPUS=8,9,10,14 (HAPROXY_THREADS=4)  BENCH_CPUS=5-7 (THREADS=3)
#   SUPPORT_CPUS=7 (PostgreSQL and NATS, idle while the events flow)
# The balancer forwards every frame both ways and costs more CPU than the nodes' relay: with one
# core it holds three nodes' p99 only at a light load.
# Load per node: ROOMS_PER_NODE=150 rooms of SEATS=4 seats, each seat raising RATE=10 events a
# second, for RUN_SECONDS=10 (THREADS generator threads). NODES="1 2 3" sets the sizes to run.
# Work files (logs among them) go to WORK (default /tmp/zelvo-cluster-relay-XXXXXX), removed at the
# end unless KEEP is set.
set -euo pipefail

BUILD=${1:-build/ci}
SERVER=$BUILD/server/zelvo-server
BENCH=$BUILD/bench/server/zelvo-bench
NODE_CPUS=${NODE_CPUS:-11,12,13}
HAPROXY_CPUS=${HAPROXY_CPUS:-8,9,10,14}
HAPROXY_THREADS=${HAPROXY_THREADS:-4}
BENCH_CPUS=${BENCH_CPUS:-5-7}
SUPPORT_CPUS=${SUPPORT_CPUS:-7}
ROOMS_PER_NODE=${ROOMS_PER_NODE:-150}
SEATS=${SEATS:-4}
RATE=${RATE:-10}
RUN_SECONDS=${RUN_SECONDS:-10}
THREADS=${THREADS:-3}
NODES=${NODES:-1 2 3}
BASE_PORT=${BASE_PORT:-18400}

for p in "$SERVER" "$BENCH"; do [[ -x $p ]] || { echo "cluster_relay: $p is not built" >&2; exit 2; }; done
for p in nats-server haproxy; do command -v $p >/dev/null || { echo "cluster_relay: $p is not installed" >&2; exit 2; }; done
PGBIN=""
for b in /usr/lib/postgresql/{15,16,14}/bin; do [[ -x $b/initdb ]] && PGBIN=$b && break; done
[[ -n $PGBIN ]] || { echo "cluster_relay: PostgreSQL's initdb and pg_ctl are not installed" >&2; exit 2; }

WORK=${WORK:-$(mktemp -d /tmp/zelvo-cluster-relay-XXXXXX)}
mkdir -p "$WORK"
PG_PORT=$((BASE_PORT + 1)) NATS_PORT=$((BASE_PORT + 2)) LB_PORT=$BASE_PORT
IFS=, read -r -a NODE_CPU_LIST <<<"$NODE_CPUS"

# PostgreSQL refuses to run as root: it runs as postgres then.
AS=()
if [[ $(id -u) == 0 ]]; then AS=(runuser -u postgres --); chown postgres "$WORK"; fi

PIDS=()
cleanup() {
    set +e
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    [[ -d $WORK/pg ]] && (cd / && "${AS[@]}" "$PGBIN/pg_ctl" -D "$WORK/pg" -m immediate -w stop >/dev/null 2>&1)
    [[ -n ${KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT

waitHttp() {  # URL PATH: until it answers 200, at most 15 s
    for _ in $(seq 150); do
        curl -fs -o /dev/null "$1$2" && return 0
        sleep 0.1
    done
    echo "cluster_relay: $1$2 did not come up" >&2
    return 1
}

(cd / && "${AS[@]}" "$PGBIN/initdb" -D "$WORK/pg" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$WORK/initdb.log" 2>&1)
(cd / && "${AS[@]}" taskset -c "$SUPPORT_CPUS" "$PGBIN/pg_ctl" -D "$WORK/pg" -l "$WORK/pg.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $WORK -c fsync=off" start >/dev/null)
taskset -c "$SUPPORT_CPUS" nats-server -a 127.0.0.1 -p "$NATS_PORT" >"$WORK/nats.log" 2>&1 &
PIDS+=($!)

# The message limits are lifted to the generator's pace; the rest is as shipped.
echo '{"net": {"messagesPerSecond": 100000, "messageBurst": 100000}}' >"$WORK/node.json"

declare -A RESULT
for n in $NODES; do
    db=relay_$n
    (cd / && "${AS[@]}" "$PGBIN/psql" -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "CREATE DATABASE $db" postgres)
    pg="postgresql://postgres@127.0.0.1:$PG_PORT/$db"
    run=()
    metrics=""
    {
        echo "global"
        echo "    maxconn 9000"
        echo "    nbthread $HAPROXY_THREADS"
        echo "defaults"
        echo "    mode http"
        echo "    timeout connect 2s"
        echo "    timeout http-request 10s"
        echo "    timeout client 150s"
        echo "    timeout server 150s"
        echo "    timeout tunnel 1h"
        echo "frontend zelvo"
        echo "    bind 127.0.0.1:$LB_PORT"
        echo "    default_backend zelvo_nodes"
        echo "backend zelvo_nodes"
        echo "    balance leastconn"
        echo "    option httpchk GET /readyz"
        echo "    http-check expect status 200"
        for k in $(seq "$n"); do
            addr=127.0.0.1:$((BASE_PORT + 10 + k))
            echo "    use-server node$k if { urlp(node),url_dec -m str $addr }"
        done
        for k in $(seq "$n"); do
            echo "    server node$k 127.0.0.1:$((BASE_PORT + 10 + k)) check inter 500ms fall 2 rise 2"
        done
    } >"$WORK/haproxy.cfg"
    for k in $(seq "$n"); do
        addr=127.0.0.1:$((BASE_PORT + 10 + k))
        cpu=${NODE_CPU_LIST[$(((k - 1) % ${#NODE_CPU_LIST[@]}))]}
        mkdir -p "$WORK/n$n-$k"
        taskset -c "$cpu" "$SERVER" --listen "$addr" --data "$WORK/n$n-$k" --postgres "$pg" \
            --config "$WORK/node.json" --cluster "nats://127.0.0.1:$NATS_PORT" --node-address "$addr" \
            >"$WORK/n$n-$k.log" 2>&1 &
        run+=($!)
        PIDS+=($!)
        metrics+="${metrics:+,}http://$addr"
        # One at a time: the first makes the store's tables, which two at once would both try.
        waitHttp "http://$addr" /readyz
    done
    taskset -c "$HAPROXY_CPUS" haproxy -db -f "$WORK/haproxy.cfg" >"$WORK/haproxy-$n.log" 2>&1 &
    lb=$!
    PIDS+=($lb)
    waitHttp "http://127.0.0.1:$LB_PORT" /readyz
    sleep 2  # every node has heard every other's announcement
    line=$(taskset -c "$BENCH_CPUS" "$BENCH" relay --url "http://127.0.0.1:$LB_PORT" --metrics "$metrics" \
        --rooms $((ROOMS_PER_NODE * n)) --seats "$SEATS" --rate "$RATE" --seconds "$RUN_SECONDS" \
        --threads "$THREADS" 2>"$WORK/bench-$n.log") || { cat "$WORK/bench-$n.log" >&2; exit 1; }
    echo "$n node(s): $line"
    RESULT[$n]=$line
    kill "$lb" "${run[@]}"
    wait "$lb" "${run[@]}" 2>/dev/null || true
done

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
first=${NODES%% *}
base=$(field "${RESULT[$first]}" deliveriesPerSecond)
printf '%-6s %16s %10s %10s %8s\n' nodes deliveries/s p99-ms lost x$first
for n in $NODES; do
    d=$(field "${RESULT[$n]}" deliveriesPerSecond)
    printf '%-6s %16.0f %10.3f %10s %8.2f\n' "$n" "$d" "$(field "${RESULT[$n]}" p99LatencyMs)" \
        "$(field "${RESULT[$n]}" lost)" "$(python3 -c "print($d / $base)")"
done
