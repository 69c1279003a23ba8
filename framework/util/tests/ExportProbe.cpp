// Intentionally empty: the probe module's whole content comes from the
// vorn_util archive linked into it, as in the shipped plug-in library.
