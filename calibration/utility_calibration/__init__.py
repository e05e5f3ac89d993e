"""The main job of the utility module: calibrating a SWAT2012 or SWAT+
project.

Parts: project (TxtInOut, file.cio, fig.fig, the HRU files), table (the
parameter notation, filters and limits), writes (the file writes of a trial
and the check before the first), observed (the observed series), scores
(the objective functions), trial (the workload, the working copies and a
trial's outcome), backends and dask_backend (threads, Dask), runner (the one way trials
run), algorithms (the registry of algorithms, one module each), results
(the results folder), report (the summary and the picture), model and
standin_model (the model a trial runs), job (the phases of a run), options
and cli (the command's flags). Run it as ``utility-calibrate`` or ``python -m
utility_calibration``.
"""
