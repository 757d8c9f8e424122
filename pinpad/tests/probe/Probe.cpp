// Nothing of its own: the module exists to carry the PIN pad logic's exported symbols.
