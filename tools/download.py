"""Downloads a source distribution, checked against its sha256, without building it or reading its metadata.

Usage: python download.py REQUIREMENT SHA256 FILE, under the Python whose pip is to be used.

pip download would read the package's metadata, which runs its setup.py. This script uses only the link that
the download command's own finder and session find; both are built from pip's parsed options, so the user's
pip configuration (index, find-links, certificates, proxies, timeouts) holds. The file takes its name only
once its hash is the one given.
"""

import hashlib
import sys
from pathlib import Path

from pip._internal.commands import create_command
from pip._internal.network.utils import HEADERS, raise_for_status, response_chunks
from pip._vendor.packaging.requirements import Requirement


def main(requirement, sha256, target):
    requirement, target = Requirement(requirement), Path(target)
    partial = target.with_name(f"{target.name}.partial")
    digest = hashlib.sha256()
    command = create_command("download")
    options, _ = command.parse_args(["--no-binary=:all:"])
    with command.main_context():
        session = command.get_default_session(options)
        finder = command._build_package_finder(options, session)
        found = finder.find_best_candidate(requirement.name, requirement.specifier).best_candidate
        if found is None:
            sys.exit(f"pip finds no source distribution of {requirement}")
        response = session.get(found.link.url, headers=HEADERS, stream=True)
        raise_for_status(response)
        with partial.open("wb") as file:
            for chunk in response_chunks(response):
                digest.update(chunk)
                file.write(chunk)
    if digest.hexdigest() != sha256:
        partial.unlink()
        sys.exit(f"{found.link.filename} has sha256 {digest.hexdigest()}, not the {sha256} that was pinned")
    partial.replace(target)


if __name__ == "__main__":
    main(*sys.argv[1:])
