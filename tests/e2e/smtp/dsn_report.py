#!/usr/bin/env python3
"""Reads a stored bounce with Python's email (policy default) and prints what it reports:
its type, its report type, each delivery-status field the tests look at, and any defect."""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    print("type:", msg.get_content_type())
    print("report-type:", msg.get_param("report-type"))
    for part in msg.walk():
        for defect in part.defects:
            print("defect:", type(defect).__name__)
        if part.get_content_type() != "message/delivery-status":
            continue
        # Its payload is a list of header blocks: the message's fields, then one per recipient.
        for block in part.get_payload():
            for name in ("Original-Envelope-Id", "Original-Recipient", "Final-Recipient", "Action"):
                if block.get(name) is not None:
                    print(f"{name}: {block.get(name)}")


if __name__ == "__main__":
    main()
