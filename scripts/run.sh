#!/usr/bin/env bash
# Runs Dashboard Telva locally: set-up, build, the stand-in web service on 127.0.0.1 with a demo
# user and sample vouchers, and the application in the demo working directory demo/.
# The stand-in stops when the application ends. Demo login: user "demo", password "telva-demo".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -f scripts/setup.sh ]; then
  bash scripts/setup.sh
fi

jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$jobs" --target dashboard-telva telva-standin

demo="$root/demo"
version="1.0.0"
mkdir -p "$demo"

# Residents and vouchers the demo starts with; the stand-in knows the same vouchers, one of them used.
resident_1=3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31
resident_2=a9c4e2d7-1b3f-4a8e-b6d5-2c7f9e1a4b62
resident_3=5e7d1a9c-4b2f-4c6e-8a3d-7b1e6f2c9d83
voucher_1=0b6e3f9a-2c4d-4a7b-9e1f-5d8c2a6b3e14
voucher_2=7c1a5e8b-3d9f-4b2c-a6e4-9f2d1b7c5a25
voucher_3=e4f2b7d1-6a3c-4e9b-8d5f-1c7a3e9b2d36
voucher_4=91d3c6a2-8b5e-4f1d-a7c3-6e2b9d4f1a47

cat > "$demo/standin-seed.json" <<EOF
{
  "users": [{"identifier": "demo", "password": "telva-demo", "firstname": "Erika",
             "lastname": "Mustermann", "telephone": "0761 123456"}],
  "vouchers": [
    {"uuid": "$voucher_1", "status": "gültig", "createdAt": "2024-03-05T09:07:41.123Z", "updatedAt": "2024-03-05T09:07:41.123Z"},
    {"uuid": "$voucher_2", "status": "verwendet", "createdAt": "2024-04-11T13:22:05.480Z", "updatedAt": "2024-05-02T07:45:19.006Z"},
    {"uuid": "$voucher_3", "status": "gültig", "createdAt": "2024-06-20T10:01:12.250Z", "updatedAt": "2024-06-20T10:01:12.250Z"},
    {"uuid": "$voucher_4", "status": "verwendet", "createdAt": "2024-02-12T11:30:00.000Z", "updatedAt": "2024-03-01T09:15:27.731Z"}
  ],
  "release": {"tag_name": "$version"}
}
EOF

if [ ! -f "$demo/datenbank.csv" ]; then
  printf '%s\r\n' \
    "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl" \
    "$resident_1;Frau;Anna;Schneider;Lindenweg;4;Erlwiese;48900" \
    "$resident_2;Herr;Jonas;Becker;Am Mühlbach;12a;Erlwiese;48900" \
    "$resident_3;Frau;Petra;Wagner-Öztürk;Birkenallee;7;Erlwiese;48901" > "$demo/datenbank.csv"
fi
if [ ! -f "$demo/qrcodes.csv" ]; then
  printf '%s\r\n' \
    "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer" \
    "$voucher_1;$resident_1;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich" \
    "$voucher_2;$resident_2;2024-04-11T13:22:05.480Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich" \
    "$voucher_3;$resident_2;2024-06-20T10:01:12.250Z;kein Aktualisierungsdatum;gültig;Max Becker" \
    "$voucher_4;$resident_3;2024-02-12T11:30:00.000Z;2024-03-01T09:15:27.731Z;verwendet;Anwohner persönlich" > "$demo/qrcodes.csv"
fi
printf '%s' "$version" > "$demo/version.txt"
if [ ! -e "$demo/res" ]; then
  ln -s ../res "$demo/res"
fi

# The stand-in prints its port as its first line.
port_file=$(mktemp)
"$root/build/bin/telva-standin" --port 0 --seed "$demo/standin-seed.json" > "$port_file" &
standin_pid=$!
cleanup() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  rm -f "$port_file"
}
trap cleanup EXIT
trap "exit 130" INT TERM

port=""
for _ in $(seq 1 100); do
  port=$(head -n 1 "$port_file" 2>/dev/null || true)
  [ -n "$port" ] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "run: the stand-in web service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run: the stand-in web service printed no port" >&2
  exit 1
fi
url="http://127.0.0.1:$port"

# The demo's configuration points at this run's stand-in; everything else in it is kept.
if [ -f "$demo/config.ini" ]; then
  sed -i "s|^url = .*|url = $url|" "$demo/config.ini"
else
  printf '%s\n' \
    "[API]" "url = $url" "" \
    "[PROXY]" "http = " "https = " "" \
    "[DATABASE]" "path_database = datenbank.csv" "path_qrcodes = qrcodes.csv" "" \
    "[WINDOW]" "width = 1920" "height = 1080" "size_set = True" "" \
    "[USER]" "remember = False" "username = " "firstname = " "lastname = " "telephone = " "" > "$demo/config.ini"
fi

echo "run: stand-in web service on $url; log in as \"demo\" with the password \"telva-demo\""
set +e
(cd "$demo" && TELVA_RELEASE_SERVER_URL="$url" "$root/build/bin/dashboard-telva")
status=$?
set -e
exit "$status"
