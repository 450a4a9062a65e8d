// Replaced by the fax sources.
