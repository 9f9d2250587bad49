"""Generator of the bundled default workload pack."""
