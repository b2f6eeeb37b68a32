CREATE INDEX sync_outbox_unacked_table_idx ON sync_outbox(json_extract(payload_json, '$.table_id'))
    WHERE push_state IN ('pending', 'failed', 'inflight');
