"""The colours of the run's pictures, one for each thing shown, so that
best.png and report.html draw observed and simulated series alike."""

OBSERVED = "black"
SIMULATED = "tab:red"
BAND = "tab:blue"  # a band of trials (the best 10 %, a single 95PPU or GLUE band)
VALIDATION_SHADE = ("tab:orange", 0.08)  # the validation period's shade: colour and opacity


def unit_text(unit: str) -> str:
    """A unit as a person reads it on an axis: m3/s as m³/s."""
    return unit.replace("m3", "m³").replace("ft3", "ft³")
