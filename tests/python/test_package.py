# SPDX-License-Identifier: MIT
"""The metadata python-can reads, as the build copied it from
pyproject.toml: the same name, version, requirements and entry point that
pip would make of the file."""

import importlib.metadata
import os
import tomllib

import pytest


@pytest.fixture(scope="module")
def project():
    with open(os.environ["TELMIRA_PYPROJECT"], "rb") as pyproject:
        return tomllib.load(pyproject)


@pytest.fixture(scope="module")
def distribution(project):
    return importlib.metadata.distribution(project["project"]["name"])


def test_the_metadata_is_that_of_pyproject(project, distribution):
    declared = project["project"]
    metadata = distribution.metadata
    assert metadata["Name"] == declared["name"]
    assert metadata["Version"] == declared["version"]
    assert metadata["Summary"] == declared["description"]
    assert metadata["License"] == declared["license"]["text"]
    assert metadata["Requires-Python"] == declared["requires-python"]
    assert distribution.requires == declared["dependencies"]
    assert distribution.read_text("top_level.txt").split() == (
        project["tool"]["setuptools"]["packages"])


def test_the_entry_points_are_those_of_pyproject(project, distribution):
    declared = project["project"]["entry-points"]
    assert {(point.group, point.name, point.value)
            for point in distribution.entry_points} == {
        (group, name, value) for group, points in declared.items()
        for name, value in points.items()}


def test_python_can_loads_the_bus_by_its_entry_point(project):
    (name, value), = project["project"]["entry-points"][
        "can.interface"].items()
    point, = importlib.metadata.entry_points(group="can.interface",
                                             name=name)
    assert point.value == value
    assert point.load().__name__ == "TelmiraBus"
