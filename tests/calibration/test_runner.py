"""The one runner of a search's trials, on a fake backend: a stop cancels
the trials that have not started, those running end and are kept, and no
trial is recorded twice; the failure policy stops a broken setup before it
records anything, lets failures between good trials be recorded while the
run goes on, and stops the run past --max-failures."""

from __future__ import annotations

import csv
from pathlib import Path

import pytest

from runner_fakes import FakeBackend, results
from utility_calibration.errors import CalibrationError
from utility_calibration.failures import FailurePolicy
from utility_calibration.runner import Runner


def rows(out: Path) -> list[tuple[int, str]]:
    with (out / "trials.csv").open(newline="", encoding="utf-8") as table:
        return [(int(row["trial"]), row["status"]) for row in csv.DictReader(table)]


def runner(out: Path, backend: FakeBackend, planned: int = 10, max_failures: float = 0.2) -> Runner:
    recorded = results(out)
    return Runner(backend, recorded, FailurePolicy(recorded, planned, max_failures))


SETS = [[0.1 * k, 1.0 - 0.1 * k] for k in range(1, 7)]


def test_a_stop_cancels_the_trials_waiting_and_keeps_those_running(tmp_path: Path) -> None:
    backend = FakeBackend(running=3)
    run = runner(tmp_path, backend)
    answers = [run.submit(values) for values in SETS]
    assert [s.handle.started for s in backend.submitted.values()] == [True, True, True, False, False, False]
    backend.end(1, "ok")
    # Trial 3 breaks in a way no policy lets pass (a worker lost): the run stops.
    backend.end(3, CalibrationError("Dask task failed: the worker died"))
    waiting = [backend.submitted[n].handle for n in (4, 5, 6)]
    assert all(h.cancelled for h in waiting)
    assert not backend.submitted[2].handle.cancelled  # it runs on
    for answer in answers[1:]:
        assert isinstance(answer.exception(timeout=1), CalibrationError)
    # The trial that was running ends, after the stop, and is kept.
    backend.end(2, "ok")
    # Nothing starts any more.
    late = run.submit([0.5, 0.5])
    assert isinstance(late.exception(timeout=1), CalibrationError) and len(backend.submitted) == 6
    run.results.close()
    assert rows(tmp_path) == [(1, "ok"), (2, "ok")]
    assert [t.trial for t in run.results.trials] == [1, 2]


def test_a_stopped_batch_raises_and_records_each_trial_once(tmp_path: Path) -> None:
    # Trial 2 runs past the stop that trial 3's failure (before any success) makes.
    backend = FakeBackend(plan={1: "ok", 3: CalibrationError("Dask task failed: gone")}, running=2)
    run = runner(tmp_path, backend)
    with pytest.raises(CalibrationError, match="Dask task failed"):
        run.batch(1, 1, SETS)
    assert sorted(backend.submitted) == [1, 2, 3]  # none after the stop reached the backend
    backend.end(2, "ok")
    run.results.close()
    recorded = rows(tmp_path)
    assert recorded == [(1, "ok"), (2, "ok")]
    assert len({number for number, _ in recorded}) == len(recorded)


@pytest.mark.parametrize(
    "plan, max_failures, error, recorded",
    [
        # The first failure before any trial ran well: the setup is broken;
        # nothing of it is recorded, so that a resume after the fix runs it.
        ({1: "fail", 2: "ok"}, 0.5, "no trial has run well yet", []),
        # Failures between good trials are recorded and the run goes on.
        ({1: "ok", 2: "fail", 3: "ok", 4: "fail", 5: "ok", 6: "ok"}, 0.4,
         None, [(1, "ok"), (2, "failed"), (3, "ok"), (4, "failed"), (5, "ok"), (6, "ok")]),
        # One more failure than --max-failures allows (2 of 6 at 40 %): it
        # is recorded, and the run stops there.
        ({1: "ok", 2: "fail", 3: "fail", 4: "fail", 5: "ok", 6: "ok"}, 0.4,
         "3 of the run's 6 trials failed, more than --max-failures 40 %", [(1, "ok"), (2, "failed"), (3, "failed"), (4, "failed")]),
    ],
    ids=["first-failure-before-any-success", "failures-between", "over-max-failures"],
)
def test_the_failure_policy(tmp_path: Path, plan: dict[int, str], max_failures: float, error: str | None,
                            recorded: list[tuple[int, str]]) -> None:
    backend = FakeBackend(plan=plan, running=6)
    run = runner(tmp_path, backend, planned=len(SETS), max_failures=max_failures)
    if error is None:
        found = run.batch(1, 1, SETS)
        assert [(t.trial, t.status) for t in found] == recorded
    else:
        with pytest.raises(CalibrationError, match=error):
            run.batch(1, 1, SETS)
    run.results.close()
    assert rows(tmp_path) == recorded


def test_the_search_reads_each_trial_as_recorded_and_a_resume_reuses_it(tmp_path: Path) -> None:
    backend = FakeBackend(plan={1: "ok", 2: "fail", 3: "ok"}, running=3)
    run = runner(tmp_path, backend)
    first = [run.submit(values).result(timeout=1) for values in SETS[:3]]
    # The goodness the search reads is the recorded one: -inf for a failure.
    assert [t.goodness for t in first] == [1.0, float("-inf"), 3.0]
    assert first == run.results.trials
    run.results.close()
    # A resumed run asks again for the same sets (spotpy's, by their
    # values) and for a new one: only the new one runs.
    resumed = results(tmp_path, resume=True)
    backend = FakeBackend(plan={4: "ok"})
    again = Runner(backend, resumed, FailurePolicy(resumed, 10, 0.2))
    answers = [again.submit(values).result(timeout=1) for values in SETS[:4]]
    assert [t.trial for t in answers] == [1, 2, 3, 4] and sorted(backend.submitted) == [4]
    assert again.reused == 3
    again.results.close()
    assert rows(tmp_path) == [(1, "ok"), (2, "failed"), (3, "ok"), (4, "ok")]


def test_a_batch_resumed_with_other_values_is_refused(tmp_path: Path) -> None:
    run = runner(tmp_path, FakeBackend(plan={1: "ok", 2: "ok"}))
    run.batch(1, 1, SETS[:2])
    run.results.close()
    resumed = results(tmp_path, resume=True)
    again = Runner(FakeBackend(), resumed, FailurePolicy(resumed, 10, 0.2))
    with pytest.raises(CalibrationError, match="trial 2 .* has other parameter values"):
        again.batch(1, 1, [SETS[0], SETS[5]])
    resumed.close()
