"""The main job of the utility module: calibrating a SWAT2012 project.

Parts: project (TxtInOut, file.cio, fig.fig, the HRU files), parameters (the
parameter table, the limits, the file writes), observed (the observed
series), runner (working copies, trials, workers), search (spotpy's setup
and algorithms), results (the results folder), report (the picture), model
and standin_model (the model a trial runs), job (the whole run) and cli (the
command's flags). Run it as ``utility-calibrate`` or ``python -m
utility_calibration``.
"""
