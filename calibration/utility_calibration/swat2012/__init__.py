"""SWAT2012 projects: the TxtInOut folder as it comes (project), the
parameter table in the calibrators' notation (table), the file writes of a
trial through the module (writes), the output tables the series are read
from (outputs), the model a trial runs (model: SWAT, or standin_model, a
stand-in that is not SWAT, which prints its tables with standin_print), and
the kind that puts them together (kind)."""
