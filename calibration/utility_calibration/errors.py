"""The one error the calibration command reports."""


class CalibrationError(Exception):
    """Bad input or a failed trial; the message says what was wrong."""
