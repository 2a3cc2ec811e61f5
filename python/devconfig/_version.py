# SPDX-License-Identifier: MIT
"""The project's version, written here once: pip reads it for the package
(pyproject.toml), and the top CMakeLists.txt for the library, its SONAME's
major number, the tools and the Debian packages."""

__version__ = "1.0.0"
