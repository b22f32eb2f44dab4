#!/usr/bin/env bash
# The Prometheus configurations as Prometheus reads them (the ground's, the example scrape
# configuration, the unit's agent), the alert and recording rules, and the rules' unit tests.
set -euo pipefail
cd "$(dirname "$0")/../../deploy/prometheus"
promtool check config prometheus.yml
promtool check config ground.yml
promtool check config ../onboard/railwarden-forward.yml
promtool check rules railwarden.rules.yml fleet.rules.yml
promtool test rules railwarden.rules.test.yml fleet.rules.test.yml
