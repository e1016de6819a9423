"""A screen reader that never rests: walks the application's accessible tree over and over until
it is stopped, passing over whatever vanishes under it. The end-to-end tests run it beside a close."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

walker = harness.TimedWalker()
while True:
    try:
        app = harness.application_of(harness.find_named("Tempo"))
        if app is not None:
            walker.walk(app)
    except Exception:  # the window going away mid-walk is what this reader is for
        pass
