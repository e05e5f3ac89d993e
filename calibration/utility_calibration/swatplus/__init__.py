"""SWAT+ projects: the TxtInOut folder as it comes (project), the parameter
changes the model applies itself through calibration.cal (changes), a
trial's write of calibration.cal and the checks with the model before the
first trial (writes, effect), the output tables the series are read from
(outputs), the model (model), and the kind that puts them together (kind)."""
