UPDATE sync_outbox SET push_state = 'pending', push_attempts = 0
    WHERE push_state = 'failed' AND last_error_redacted = 'reclaimed after interrupted push';
