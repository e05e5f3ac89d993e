"""SWAT+ projects: the TxtInOut folder as it comes (project), the parameter
changes the model applies itself through calibration.cal (changes), and the
output tables the series are read from (outputs)."""
