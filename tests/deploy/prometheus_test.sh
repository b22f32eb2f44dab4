#!/usr/bin/env bash
# The example scrape configuration and the alert rules as Prometheus reads them, and the rules'
# unit tests (each alert firing and not firing).
set -euo pipefail
cd "$(dirname "$0")/../../deploy/prometheus"
promtool check config prometheus.yml
promtool check rules railwarden.rules.yml
promtool test rules railwarden.rules.test.yml
