# (embedded files)
