// Nothing: a translation unit for targets whose code all comes from libraries.
