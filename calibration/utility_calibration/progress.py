"""The progress bar of a run: tqdm's where tqdm is installed, nothing
otherwise."""

from __future__ import annotations

import math
import threading
from typing import Any, Callable

from .results import Trial


class Progress:
    """tqdm's bar where tqdm is installed; nothing otherwise. The bar shows
    the iteration and the best goodness so far; a line said meanwhile goes
    above the bar rather than through it."""

    def __init__(self, total: int, show: bool, say: Callable[[str], None], iterations: int = 1) -> None:
        self.bar: Any = None
        self.say = say
        self.iterations = iterations
        self.best = -math.inf
        self.lock = threading.Lock()
        if show:
            try:
                from tqdm import tqdm
            except ImportError:
                say("tqdm is not installed: running without a progress bar")
            else:
                self.bar = tqdm(total=total, unit="trial")

    def update(self, trial: Trial | None = None) -> None:
        if self.bar is None:
            return
        with self.lock:
            if trial is not None:
                if trial.status == "ok" and trial.goodness > self.best:
                    self.best = trial.goodness
                if self.iterations > 1:
                    self.bar.set_description(f"iteration {trial.iteration}/{self.iterations}", refresh=False)
                if math.isfinite(self.best):
                    self.bar.set_postfix_str(f"best {self.best:.4g}", refresh=False)
            self.bar.update(1)

    def line(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(text)
        else:
            self.say(text)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
