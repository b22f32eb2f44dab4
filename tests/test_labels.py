"""Every ctest test of a build carries exactly one of the labels unit, integration, e2e and deploy,
so that `ctest -L unit` is the whole fast loop and no test is left outside every label. Beside its
kind a test may carry the trait `threads` (an end-to-end test of the threaded server or pollers,
which ThreadSanitizer runs), and nothing else.
usage: test_labels.py CTEST BUILD_DIR"""
import json
import subprocess
import sys

KINDS = {"unit", "integration", "e2e", "deploy"}
TRAITS = {"threads"}


def main(ctest, build):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True,
                             text=True).stdout
    tests = json.loads(listing)["tests"]
    wrong = []
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        kinds = [label for label in labels if label in KINDS]
        if len(kinds) != 1 or any(label not in KINDS | TRAITS for label in labels):
            wrong.append("%s: %s" % (test["name"], labels or "no label"))
    for line in wrong:
        print(line)
    print("%d of %d tests without exactly one of %s (and no label but the traits %s)" %
          (len(wrong), len(tests), ", ".join(sorted(KINDS)), ", ".join(sorted(TRAITS))))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
