"""Every ctest test of a build carries exactly one of the labels unit, integration, e2e and deploy,
so that `ctest -L unit` is the whole fast loop and no test is left outside every label.
usage: test_labels.py CTEST BUILD_DIR"""
import json
import subprocess
import sys

KINDS = {"unit", "integration", "e2e", "deploy"}


def main(ctest, build):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True,
                             text=True).stdout
    tests = json.loads(listing)["tests"]
    wrong = []
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        if len(labels) != 1 or labels[0] not in KINDS:
            wrong.append("%s: %s" % (test["name"], labels or "no label"))
    for line in wrong:
        print(line)
    print("%d of %d tests without exactly one of %s" % (len(wrong), len(tests), ", ".join(sorted(KINDS))))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
