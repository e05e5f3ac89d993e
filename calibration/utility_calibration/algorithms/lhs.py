"""spotpy's Latin hypercube: --trials sets drawn at once, each parameter's
range cut into as many strata."""

from __future__ import annotations

from .spotpy_driver import SpotpySearch

LHS = SpotpySearch("lhs", "spotpy's Latin hypercube", sampler="lhs")
