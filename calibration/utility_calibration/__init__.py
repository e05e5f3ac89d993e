"""The main job of the utility module: calibrating a SWAT2012 project.

Parts: project (TxtInOut, file.cio, fig.fig, the HRU files), table (the
parameter notation, filters and limits), writes (the file writes of a trial
and the check before the first), observed (the observed series), scores
(the objective functions), trial (a trial, its working copies and its
outcome), backends (threads, Dask), runner (the trials of a search and
spotpy's repeater), search (spotpy's setup and algorithms), results (the
results folder), report (the summary and the picture), model and
standin_model (the model a trial runs), job (the phases of a run), options
and cli (the command's flags). Run it as ``utility-calibrate`` or ``python -m
utility_calibration``.
"""
