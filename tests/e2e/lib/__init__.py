"""Clients and helpers of the end-to-end tests."""
