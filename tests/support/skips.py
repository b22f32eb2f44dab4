"""What a Python test does when the machine lacks what its check needs (root, a tool, a peer): outside
CI it is reported skipped, which ctest shows as such through the exit status SKIP_RETURN_CODE (set on
every Python test in CMake); with CI=true, where every check must run, it fails and says what is
missing. tests/support/skip.hpp and skip.sh do the same for C++ and shell."""
import os
import sys
import unittest

SKIP_RETURN_CODE = 77


def in_ci():
    return os.environ.get("CI") == "true"


def missing(what):
    """Ends the running test: skipped outside CI, failed with CI=true; `what` names what is missing."""
    if in_ci():
        raise AssertionError("cannot run here: %s (CI=true: every check must run)" % what)
    raise unittest.SkipTest(what)


def require(available, what):
    """missing(what) unless `available`."""
    if not available:
        missing(what)


def main():
    """unittest.main(), but a run in which nothing passed because something was missing exits with
    SKIP_RETURN_CODE instead of 0."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    skipped_cases = [case for case, _ in result.skipped if isinstance(case, unittest.TestCase)]
    passed = result.testsRun - len(skipped_cases)
    sys.exit(SKIP_RETURN_CODE if result.skipped and passed == 0 else 0)
